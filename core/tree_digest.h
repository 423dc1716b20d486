#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

namespace sylke {

// What an entry is, as a restore would recreate it.
enum class EntryKind : std::uint8_t { Folder = 'd', File = 'f', Link = 'l', Other = 'o' };

// 128 bits that stand for a folder's whole content: every relative name (bytes as stored),
// kind and size below it. Two folders with the same digest hold the same tree.
struct FolderDigest {
    std::uint64_t low = 0, high = 0;
    bool operator==(const FolderDigest&) const = default;
};

// The hash of one entry of a folder: its name, kind and size (files and links), or for a
// sub-folder, its own digest.
FolderDigest EntryDigest(std::string_view name, EntryKind kind, std::int64_t size);
FolderDigest SubFolderDigest(std::string_view name, const FolderDigest& content);

// Entry hashes added up by one thread, to be handed to an EntrySum at once.
struct PartialSum {
    std::uint64_t low = 0, high = 0, count = 0;
    void Add(const FolderDigest& entry) {
        low += entry.low;
        high += entry.high;
        ++count;
    }
};

// The entries of one folder added up, lane by lane modulo 2^64: the order in which the
// system lists them, or in which threads finish sub-folders, does not matter. Names are
// unique within a folder, so no two entries cancel out.
class EntrySum {
public:
    void Add(const FolderDigest& entry) { Add(PartialSum{entry.low, entry.high, 1}); }
    void Add(const PartialSum& part) {
        low_.fetch_add(part.low, std::memory_order_relaxed);
        high_.fetch_add(part.high, std::memory_order_relaxed);
        count_.fetch_add(part.count, std::memory_order_relaxed);
    }
    // The folder's digest, once every entry is added. A folder that the source also reached
    // (`sharedWithSource`) gets a digest that no folder of the source can have.
    FolderDigest Digest(bool sharedWithSource = false) const;

private:
    std::atomic<std::uint64_t> low_{0}, high_{0}, count_{0};
};

// The kind that `st_mode` describes.
EntryKind KindOfMode(unsigned mode);

}  // namespace sylke
