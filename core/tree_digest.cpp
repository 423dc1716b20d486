#include "core/tree_digest.h"

#include <sys/stat.h>
#include <xxhash.h>

#include <array>
#include <cstring>
#include <string>

namespace sylke {

namespace {

// A folder reached from both sides hashes with another seed, so it matches nothing.
constexpr XXH64_hash_t kOwnSeed = 0;
constexpr XXH64_hash_t kSharedSeed = 0x5359'4c4b'4532'0001ull;

FolderDigest FromHash(const XXH128_hash_t& h) { return {h.low64, h.high64}; }

void PutWord(unsigned char* at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}

// kind, then 16 bytes of size or content, then the name: fixed-width fields first, so no two
// entries share an encoding.
FolderDigest HashEntry(std::string_view name, EntryKind kind, std::uint64_t a, std::uint64_t b) {
    constexpr std::size_t kFixed = 17;
    std::array<unsigned char, 256 + kFixed> small;
    std::string large;
    unsigned char* buffer = small.data();
    if (name.size() + kFixed > small.size()) {
        large.resize(name.size() + kFixed);
        buffer = reinterpret_cast<unsigned char*>(large.data());
    }
    buffer[0] = static_cast<unsigned char>(kind);
    PutWord(buffer + 1, a);
    PutWord(buffer + 9, b);
    if (!name.empty()) std::memcpy(buffer + kFixed, name.data(), name.size());
    return FromHash(XXH3_128bits_withSeed(buffer, name.size() + kFixed, kOwnSeed));
}

}  // namespace

FolderDigest EntryDigest(std::string_view name, EntryKind kind, std::int64_t size) {
    // Sizes of folders and special files say nothing that a copy keeps.
    const bool sized = kind == EntryKind::File || kind == EntryKind::Link;
    return HashEntry(name, kind, sized ? static_cast<std::uint64_t>(size) : 0, 0);
}

FolderDigest SubFolderDigest(std::string_view name, const FolderDigest& content) {
    return HashEntry(name, EntryKind::Folder, content.low, content.high);
}

FolderDigest EntrySum::Digest(bool sharedWithSource) const {
    std::array<unsigned char, 24> words{};
    PutWord(words.data(), low_.load(std::memory_order_relaxed));
    PutWord(words.data() + 8, high_.load(std::memory_order_relaxed));
    PutWord(words.data() + 16, count_.load(std::memory_order_relaxed));
    return FromHash(XXH3_128bits_withSeed(words.data(), words.size(),
                                          sharedWithSource ? kSharedSeed : kOwnSeed));
}

EntryKind KindOfMode(unsigned mode) {
    if (S_ISDIR(mode)) return EntryKind::Folder;
    if (S_ISREG(mode)) return EntryKind::File;
    if (S_ISLNK(mode)) return EntryKind::Link;
    return EntryKind::Other;
}

}  // namespace sylke
