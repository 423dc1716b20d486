/*
 * Implements SipHash-2-4 with its 128-bit output, both one-shot and incremental, keyed by a random
 * key drawn once per process. TreeHasher encodes each entry or sub-folder as fixed-width
 * little-endian fields followed by its name and hashes that. A folder's entry digests are summed
 * lane by lane, and Folder hashes the sum with the folder's own rights. The comparison rule
 * decides which facts are written and which are zeroed, so entries that differ only in ignored
 * facts hash alike.
 */
#include "core/walk/tree_digest.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>

namespace sylke {

namespace {

// This is called only with counts between 13 and 32, so neither shift reaches 64.
std::uint64_t Rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
    std::uint64_t v0, v1, v2, v3;
    // One SipRound; Absorb runs two of them per message word, which is the 2 of SipHash-2-4.
    void Round() {
        v0 += v1;
        v1 = Rotl(v1, 13);
        v1 ^= v0;
        v0 = Rotl(v0, 32);
        v2 += v3;
        v3 = Rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = Rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = Rotl(v1, 17);
        v1 ^= v2;
        v2 = Rotl(v2, 32);
    }
    void Absorb(std::uint64_t m) {
        v3 ^= m;
        Round();
        Round();
        v0 ^= m;
    }
};

// Reads n bytes in little-endian order and leaves the higher bytes zero: bytes 01 02 with n = 2
// give 0x0201.
std::uint64_t LoadWord(const unsigned char* p, std::size_t n = 8) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v |= std::uint64_t{p[i]} << (8 * i);
    return v;
}

void PutWord(unsigned char* at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}

void PutWord32(unsigned char* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}

DigestKey DrawKey() {
    std::array<unsigned char, 16> bytes{};
    std::size_t got = 0;
    // Retries interrupted calls. Any other failure, or a zero return, leaves the key to the
    // fallback below, which redraws all 16 bytes.
    while (got < bytes.size()) {
        const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got < bytes.size()) {
        // No getrandom (an old kernel, a filter): the library's own source, still unpredictable.
        std::random_device device;
        for (auto& b : bytes) b = static_cast<unsigned char>(device());
    }
    return {LoadWord(bytes.data()), LoadWord(bytes.data() + 8)};
}

// Floor division: times before 1970 fall in the bucket below, like every other time.
std::int64_t Bucket(std::int64_t t, std::int64_t width) {
    std::int64_t q = t / width;
    // Rounds toward minus infinity. With t = −1 and width 2, the division gives 0, and the step
    // then makes it −1; t = 3 gives 1.
    if ((t % width != 0) && ((t < 0) != (width < 0))) --q;
    return q;
}

// Tags keep entries, sub-folders and folders apart, so that no encoding of one can be read
// as another.
constexpr unsigned char kOwnFolderTag = 'D';
constexpr unsigned char kSharedFolderTag = 'S';

// SipHash-2-4 with its 128-bit output: the state after the key, and the last word (the
// length's low byte and the tail) absorbed and finalised.
SipState SipStart(const DigestKey& key) {
    SipState s{key.k0 ^ 0x736f6d6570736575ull, key.k1 ^ 0x646f72616e646f6dull,
               key.k0 ^ 0x6c7967656e657261ull, key.k1 ^ 0x7465646279746573ull};
    s.v1 ^= 0xee;
    return s;
}

FolderDigest SipFinish(SipState& s, std::uint64_t length, std::uint64_t tail) {
    // The last word holds the length's low byte in its top byte and the up to 7 leftover bytes
    // below it: a 10-byte input ends with (10 << 56) | its last 2 bytes.
    s.Absorb(((length & 0xff) << 56) | tail);
    s.v2 ^= 0xee;
    for (int i = 0; i < 4; ++i) s.Round();
    FolderDigest out;
    out.low = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
    s.v1 ^= 0xdd;
    for (int i = 0; i < 4; ++i) s.Round();
    out.high = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
    return out;
}

}  // namespace

const DigestKey& RunDigestKey() {
    static const DigestKey key = DrawKey();
    return key;
}

FolderDigest SipHash128(const DigestKey& key, const void* data, std::size_t size) {
    const auto* in = static_cast<const unsigned char*>(data);
    SipState s = SipStart(key);
    const std::size_t whole = size - size % 8;
    for (std::size_t i = 0; i < whole; i += 8) s.Absorb(LoadWord(in + i));
    return SipFinish(s, size, LoadWord(in + whole, size % 8));
}

KeyedHash::KeyedHash(const DigestKey& key) {
    const SipState s = SipStart(key);
    v_[0] = s.v0, v_[1] = s.v1, v_[2] = s.v2, v_[3] = s.v3;
}

void KeyedHash::Add(const void* data, std::size_t size) {
    const auto* in = static_cast<const unsigned char*>(data);
    total_ += size;
    SipState s{v_[0], v_[1], v_[2], v_[3]};
    // First completes a partial word left by an earlier call. With 5 bytes pending and 10 added, 3
    // complete the word, no whole word remains, and the last 7 are buffered.
    while (size > 0 && tailSize_ > 0) {
        tail_[tailSize_++] = *in++;
        --size;
        if (tailSize_ == 8) {
            s.Absorb(LoadWord(tail_));
            tailSize_ = 0;
        }
    }
    for (; size >= 8; in += 8, size -= 8) s.Absorb(LoadWord(in));
    for (; size > 0; --size) tail_[tailSize_++] = *in++;
    v_[0] = s.v0, v_[1] = s.v1, v_[2] = s.v2, v_[3] = s.v3;
}

FolderDigest KeyedHash::Finish() const {
    SipState s{v_[0], v_[1], v_[2], v_[3]};
    // Works on a copy of the state, so Finish changes nothing and more Add calls may still follow.
    return SipFinish(s, total_, LoadWord(tail_, tailSize_));
}

bool CompareRule::SameTime(std::int64_t a, std::int64_t b) const {
    if (!dates) return true;
    // Takes the distance in unsigned arithmetic, so even INT64_MIN and INT64_MAX give 2^64 − 1
    // without overflow. A negative tolerance counts as 0.
    const std::uint64_t apart = a > b
                                    ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)
                                    : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
    return apart <= static_cast<std::uint64_t>(dateToleranceNs < 0 ? 0 : dateToleranceNs);
}

EntryFacts FactsOf(const struct stat& st, std::string_view linkTarget) {
    EntryFacts f;
    f.kind = KindOfMode(st.st_mode);
    f.size = st.st_size;
    f.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    f.mode = st.st_mode & 07777;
    f.uid = st.st_uid;
    f.gid = st.st_gid;
    f.target = linkTarget;
    return f;
}

FolderDigest TreeHasher::Entry(std::string_view name, const EntryFacts& facts) const {
    // tag, size, time bucket, mode, owner, group, name length, then the name and a link's
    // target: fixed-width fields first, so no two entries share an encoding.
    constexpr std::size_t kFixed = 1 + 8 + 8 + 4 + 4 + 4 + 4;
    // Only files and links carry a size and a time; other kinds write 0 for both.
    const bool sized = facts.kind == EntryKind::File || facts.kind == EntryKind::Link;
    const std::size_t total = kFixed + name.size() + facts.target.size();
    std::array<unsigned char, 512> small;
    std::string large;
    unsigned char* buffer = small.data();
    if (total > small.size()) {
        large.resize(total);
        buffer = reinterpret_cast<unsigned char*>(large.data());
    }
    std::int64_t when = 0;
    if (rule_.dates && sized) {
        const std::int64_t width = rule_.dateToleranceNs;
        // A positive tolerance puts the time in a bucket, so times in the same bucket agree;
        // otherwise the exact nanoseconds are written.
        when = width > 0 ? Bucket(facts.mtimeNs, width) : facts.mtimeNs;
    }
    buffer[0] = static_cast<unsigned char>(facts.kind);
    // Sizes of folders and special files say nothing that a copy keeps.
    PutWord(buffer + 1, sized ? static_cast<std::uint64_t>(facts.size) : 0);
    PutWord(buffer + 9, static_cast<std::uint64_t>(when));
    PutWord32(buffer + 17, rule_.rights ? facts.mode : 0);
    PutWord32(buffer + 21, rule_.rights ? facts.uid : 0);
    PutWord32(buffer + 25, rule_.rights ? facts.gid : 0);
    // The layout is the kind at 0, the size at 1, the time at 9, mode, uid and gid at 17, 21 and
    // 25, the name length at 29, and the name from 33.
    PutWord32(buffer + 29, static_cast<std::uint32_t>(name.size()));
    if (!name.empty()) std::memcpy(buffer + kFixed, name.data(), name.size());
    if (facts.kind == EntryKind::Link && !facts.target.empty())
        std::memcpy(buffer + kFixed + name.size(), facts.target.data(), facts.target.size());
    // The target is hashed only for links; a file named "ab" hashes 33 + 2 = 35 bytes.
    const std::size_t used = facts.kind == EntryKind::Link ? total : kFixed + name.size();
    return SipHash128(key_, buffer, used);
}

FolderDigest TreeHasher::SubFolder(std::string_view name, const FolderDigest& content) const {
    constexpr std::size_t kFixed = 1 + 16;
    std::array<unsigned char, 256 + kFixed> small;
    std::string large;
    unsigned char* buffer = small.data();
    if (name.size() + kFixed > small.size()) {
        large.resize(name.size() + kFixed);
        buffer = reinterpret_cast<unsigned char*>(large.data());
    }
    buffer[0] = static_cast<unsigned char>(EntryKind::Folder);
    PutWord(buffer + 1, content.low);
    PutWord(buffer + 9, content.high);
    if (!name.empty()) std::memcpy(buffer + kFixed, name.data(), name.size());
    return SipHash128(key_, buffer, name.size() + kFixed);
}

FolderDigest TreeHasher::Folder(const PartialSum& entries, const EntryFacts& own,
                                bool sharedWithSource) const {
    // 37 bytes: the tag; the entry sum's low, high and count; then mode, uid and gid when the rule
    // compares rights.
    std::array<unsigned char, 1 + 24 + 12> words{};
    // The tag changes with sharedWithSource, so the same entries and rights give two different
    // digests.
    words[0] = sharedWithSource ? kSharedFolderTag : kOwnFolderTag;
    PutWord(words.data() + 1, entries.low);
    PutWord(words.data() + 9, entries.high);
    PutWord(words.data() + 17, entries.count);
    PutWord32(words.data() + 25, rule_.rights ? own.mode : 0);
    PutWord32(words.data() + 29, rule_.rights ? own.uid : 0);
    PutWord32(words.data() + 33, rule_.rights ? own.gid : 0);
    return SipHash128(key_, words.data(), words.size());
}

EntryKind KindOfMode(unsigned mode) {
    if (S_ISDIR(mode)) return EntryKind::Folder;
    if (S_ISREG(mode)) return EntryKind::File;
    if (S_ISLNK(mode)) return EntryKind::Link;
    return EntryKind::Other;
}

}  // namespace sylke
