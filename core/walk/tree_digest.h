#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace sylke {

// What an entry is, as a restore would recreate it.
enum class EntryKind : std::uint8_t { Folder = 'd', File = 'f', Link = 'l', Other = 'o' };

// 128 bits that stand for a folder's whole content: every relative name (bytes as stored),
// kind, size, and what the comparison rule adds (times, link targets, rights) below it. Two
// folders with the same digest hold the same tree.
struct FolderDigest {
    std::uint64_t low = 0, high = 0;
    bool operator==(const FolderDigest&) const = default;
};

// The secret that keys every digest of a run. Whoever only chooses names and sizes cannot
// compute a digest without it, so no chosen names can make two trees agree.
struct DigestKey {
    std::uint64_t k0 = 0, k1 = 0;
    bool operator==(const DigestKey&) const = default;
};

// Drawn from the system's random source once per process, never shown.
const DigestKey& RunDigestKey();

// SipHash-2-4 with its 128-bit output: a keyed pseudo-random function made for short inputs.
FolderDigest SipHash128(const DigestKey& key, const void* data, std::size_t size);

// SipHash128 of bytes that come in pieces (a file read in chunks): the same value as the
// one-shot call on all of them at once. The content check hashes a file so on the machine
// where it lies, so that only 16 bytes per file cross a link.
class KeyedHash {
  public:
    explicit KeyedHash(const DigestKey& key);
    void Add(const void* data, std::size_t size);
    FolderDigest Finish() const;

  private:
    std::uint64_t v_[4];
    unsigned char tail_[8]{};
    std::size_t tailSize_ = 0;
    std::uint64_t total_ = 0;
};

// What the comparison looks at beside names, kinds and sizes.
struct CompareRule {
    bool dates = true;  // modification times of files and links, within the tolerance
    std::int64_t dateToleranceNs = 2'000'000'000;
    bool rights = false;  // permission bits, owner and group (numeric ids)
    bool operator==(const CompareRule&) const = default;

    // Two times that are within the tolerance never differ, two beyond it always do.
    bool SameTime(std::int64_t a, std::int64_t b) const;
};

// What a restore recreates of one entry, as lstat (and readlink, for a link) gives it.
struct EntryFacts {
    EntryKind kind = EntryKind::File;
    std::int64_t size = 0;
    std::int64_t mtimeNs = 0;
    std::uint32_t mode = 0;  // permission bits only
    std::uint32_t uid = 0, gid = 0;
    std::string_view target{};  // a link's
};
EntryFacts FactsOf(const struct stat& st, std::string_view linkTarget = {});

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
// unique within a folder, so no two entries cancel out; the entry hashes are keyed, so
// nobody can choose entries whose sums agree.
class EntrySum {
  public:
    void Add(const FolderDigest& entry) { Add(PartialSum{entry.low, entry.high, 1}); }
    void Add(const PartialSum& part) {
        low_.fetch_add(part.low, std::memory_order_relaxed);
        high_.fetch_add(part.high, std::memory_order_relaxed);
        count_.fetch_add(part.count, std::memory_order_relaxed);
    }
    PartialSum Total() const {
        return {low_.load(std::memory_order_relaxed), high_.load(std::memory_order_relaxed),
                count_.load(std::memory_order_relaxed)};
    }

  private:
    std::atomic<std::uint64_t> low_{0}, high_{0}, count_{0};
};

// The digests of one run: its key and its comparison rule.
class TreeHasher {
  public:
    explicit TreeHasher(CompareRule rule = {}, DigestKey key = RunDigestKey())
        : rule_(rule), key_(key) {}

    const CompareRule& Rule() const { return rule_; }

    // An entry that is not a folder: its name, kind, size (files and links), time and link
    // target, and rights, as the rule asks.
    FolderDigest Entry(std::string_view name, const EntryFacts& facts) const;
    // A sub-folder entry: its name and the digest of its content.
    FolderDigest SubFolder(std::string_view name, const FolderDigest& content) const;
    const DigestKey& Key() const { return key_; }

    // A folder's digest from the sum of its entries and its own facts (its rights, when the
    // rule compares them). A folder that the source also reached (`sharedWithSource`) gets a
    // digest that no folder of the source can have.
    FolderDigest Folder(const PartialSum& entries, const EntryFacts& own,
                        bool sharedWithSource = false) const;

  private:
    CompareRule rule_;
    DigestKey key_;
};

// The kind that `st_mode` describes.
EntryKind KindOfMode(unsigned mode);

}  // namespace sylke
