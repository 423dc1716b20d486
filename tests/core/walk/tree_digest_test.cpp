// The digest that a walk gives a folder: equal for the same tree however it was made, different
// as soon as a name, a kind, a size or the place of an entry differs.
#include "core/walk/tree_digest.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "../tree_fixture.h"
#include "core/walk/parallel_walk.h"
#include "digest_collision_names.h"

namespace sylke {
namespace {

using testing_support::RecordingObserver;
using testing_support::TempTree;

// Walks the whole tree with the given thread count and fails the calling test if any folder was
// unreadable, since comparing the digest of a partly read tree would prove nothing about the two
// trees.
FolderOutcome WalkWith(const TempTree& t, unsigned threads) {
    RecordingObserver obs;
    ParallelWalk walk(obs, {}, threads, threads);
    const FolderOutcome outcome = walk.WalkPath(t.root());
    EXPECT_TRUE(obs.unreadable.empty());
    return outcome;
}

// One pair of trees: a and b fill two fresh TempTrees, and same says whether their walks must end
// with equal digests.
struct DigestCase {
    const char* name;
    std::function<void(const TempTree&)> a, b;
    bool same;
};

// Files shared by most cases, so that each difference sits among ordinary folders rather than
// alone at the root.
void Common(const TempTree& t) {
    t.file("album/2026/a.jpg", 3000);
    t.file("album/2026/b.jpg", 5000);
    t.file("docs/contrat.odt", 700);
}

TEST(TreeDigest, SameTreeSameDigestAnyChangeAnother) {
    const std::vector<DigestCase> cases = {
        {"entries made in another order",
         [](const TempTree& t) {
             Common(t);
             t.file("z", 1);
             t.file("y", 2);
             t.dir("x");
         },
         [](const TempTree& t) {
             // The reverse of the order above, with Common last; both trees hold the same names,
             // kinds and sizes.
             t.dir("x");
             t.file("y", 2);
             t.file("z", 1);
             Common(t);
         },
         true},
        {"a modification time beyond the tolerance",
         [](const TempTree& t) {
             Common(t);
             // 2000 s and 1000 s after the epoch lie 1000 s apart, far beyond any tolerance
             // window; both the access time and the modification time are set.
             const timeval now[2] = {{2000, 0}, {2000, 0}};
             ::utimes(t.path("docs/contrat.odt").c_str(), now);
         },
         [](const TempTree& t) {
             Common(t);
             const timeval old[2] = {{1000, 0}, {1000, 0}};
             ::utimes(t.path("docs/contrat.odt").c_str(), old);
         },
         false},
        {"a link pointing elsewhere, its target as long",
         [](const TempTree& t) {
             Common(t);
             // Both targets are eleven bytes long, so a link's size alone would match; only the
             // target's content tells them apart.
             t.link("/etc/passwd", "docs/l");
         },
         [](const TempTree& t) {
             Common(t);
             t.link("/etc/shadow", "docs/l");
         },
         false},
        {"a renamed file",
         [](const TempTree& t) {
             Common(t);
             t.file("docs/contrat2.odt", 9);
         },
         [](const TempTree& t) {
             Common(t);
             t.file("docs/contrat2-RENOMME.odt", 9);
         },
         false},
        {"one byte more",
         [](const TempTree& t) {
             Common(t);
             t.file("docs/n", 10);
         },
         [](const TempTree& t) {
             Common(t);
             t.file("docs/n", 11);
         },
         false},
        {"two sizes swapped",
         [](const TempTree& t) {
             // Each tree totals 3000 bytes over the same two names, so the digest must tie each
             // size to its own name rather than add sizes up.
             t.file("a", 1000);
             t.file("b", 2000);
         },
         [](const TempTree& t) {
             t.file("a", 2000);
             t.file("b", 1000);
         },
         false},
        {"a file and a link of one size", [](const TempTree& t) { t.file("x", 4); },
         [](const TempTree& t) { t.link("abcd", "x"); }, false},
        {"an empty file and an empty folder", [](const TempTree& t) { t.file("x", 0); },
         [](const TempTree& t) { t.dir("x"); }, false},
        {"empty folders missing",
         [](const TempTree& t) {
             Common(t);
             // Neither tree has a byte or a file more than Common; only the three empty
             // sub-folders of mail set them apart.
             t.dir("mail/cur");
             t.dir("mail/new");
             t.dir("mail/tmp");
         },
         [](const TempTree& t) {
             Common(t);
             t.dir("mail");
         },
         false},
        {"a file moved one level down",
         [](const TempTree& t) {
             // Both trees hold the names a, b and f and one file of 5 bytes; only where f sits
             // differs.
             t.file("a/f", 5);
             t.dir("a/b");
         },
         [](const TempTree& t) { t.file("a/b/f", 5); }, false},
        {"nesting swapped", [](const TempTree& t) { t.file("a/b/f", 5); },
         [](const TempTree& t) { t.file("b/a/f", 5); }, false},
        {"a file moved to a sibling folder",
         [](const TempTree& t) {
             // Here too the names and sizes match; only which of d1 and d2 holds f differs.
             t.file("d1/f", 5);
             t.dir("d2");
         },
         [](const TempTree& t) {
             t.dir("d1");
             t.file("d2/f", 5);
         },
         false},
        {"one name in NFC, the other in NFD",
         [](const TempTree& t) { t.file("\xc3\xa9t\xc3\xa9", 3); },
         [](const TempTree& t) { t.file("e\xcc\x81te\xcc\x81", 3); }, false},
    };
    // Each case builds its two trees once and walks them at every thread count below; only the
    // equality of digests is checked, never a fixed digest value.
    for (const DigestCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree a, b;
        c.a(a);
        c.b(b);
        // The threads finish sub-folders in any order: the digest must not see it.
        for (unsigned threads : {1u, 4u}) {
            SCOPED_TRACE(threads);
            const FolderOutcome da = WalkWith(a, threads);
            const FolderOutcome db = WalkWith(b, threads);
            EXPECT_EQ(da.digest == db.digest, c.same);
        }
    }
}

TEST(TreeDigest, SipHashGivesTheReferenceOutputs) {
    // Key 00 01 .. 0f, messages 00 01 .. (n-1): the first and the sixteenth of the published
    // 128-bit test vectors, as little-endian words.
    const DigestKey key{0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull};
    // Bytes 0 to 15; the lengths 0, 14 and 15 all take prefixes of this one buffer.
    unsigned char message[16];
    for (unsigned char i = 0; i < 16; ++i) message[i] = i;
    EXPECT_EQ(SipHash128(key, message, 0),
              (FolderDigest{0xe6a825ba047f81a3ull, 0x930255c71472f66dull}));
    const FolderDigest fifteen = SipHash128(key, message, 15);
    EXPECT_EQ(fifteen, (FolderDigest{0x11a8b03399e99354ull, 0xd9c3cf970fec087eull}));
    // One byte shorter, and then the key's first word plus one, must each change the output, so
    // both the length and the key enter the hash.
    EXPECT_NE(fifteen, SipHash128(key, message, 14));
    EXPECT_NE(fifteen, SipHash128(DigestKey{key.k0 + 1, key.k1}, message, 15));
}

// A file hashed chunk by chunk, however the reads cut it, has the one-shot value.
TEST(TreeDigest, KeyedHashInPiecesIsTheOneShotHash) {
    const DigestKey key{0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull};
    std::string bytes(1000, '\0');
    // A pattern that changes from byte to byte (i * 7 + 3, cut to 8 bits by the cast), so a piece
    // added at the wrong offset or added twice would change the result.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 3);
    // Sizes around 8 and 16, SipHash's word and two words, plus 0, where Add is never called and
    // Finish alone must give the one-shot hash of no bytes.
    for (const std::size_t size : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 255u, 256u, 1000u}) {
        const FolderDigest whole = SipHash128(key, bytes.data(), size);
        // A piece of 1000 feeds any size in one Add; pieces of 3 and 13 cut across word boundaries
        // at shifting places.
        for (const std::size_t piece : {1u, 3u, 8u, 13u, 64u, 1000u}) {
            KeyedHash h(key);
            for (std::size_t at = 0; at < size; at += piece)
                h.Add(bytes.data() + at, std::min(piece, size - at));
            EXPECT_EQ(h.Finish(), whole) << size << " in pieces of " << piece;
        }
    }
}

TEST(TreeDigest, EntryHashesTellWhatARestoreGivesBack) {
    // Key {1, 2} and the default rule; each case below changes one thing (a fact, the name, the
    // key or the rule) and is compared with base.
    const TreeHasher hasher(CompareRule{}, DigestKey{1, 2});
    EntryFacts file;
    file.size = 100;
    // 10 s in nanoseconds; the cases below expect 1'999'999'999 ns later to hash alike and
    // 2'000'000'000 ns later not, under the default rule.
    file.mtimeNs = 10'000'000'000;
    const FolderDigest base = hasher.Entry("a.jpg", file);
    // Copies the base facts, lets the case change one field and hashes under the same name, so any
    // change in the digest comes from that field alone.
    const auto with = [&](auto change) {
        EntryFacts f = file;
        change(f);
        return hasher.Entry("a.jpg", f);
    };
    struct Case {
        const char* what;
        FolderDigest digest;
        bool same;
    };
    const std::string longName(5000, 'n');
    const Case cases[] = {
        {"the same facts", with([](EntryFacts&) {}), true},
        {"another name", hasher.Entry("a.jpeg", file), false},
        {"another kind", with([](EntryFacts& f) { f.kind = EntryKind::Link; }), false},
        {"another size", with([](EntryFacts& f) { f.size = 101; }), false},
        {"a time in the same tolerance window",
         with([](EntryFacts& f) { f.mtimeNs += 1'999'999'999; }), true},
        {"a time in the next window", with([](EntryFacts& f) { f.mtimeNs += 2'000'000'000; }),
         false},
        {"rights, when not compared", with([](EntryFacts& f) {
             f.mode = 0600;
             f.uid = 7;
         }),
         true},
        {"another key", TreeHasher(CompareRule{}, DigestKey{1, 3}).Entry("a.jpg", file), false},
        {"times not compared", TreeHasher(CompareRule{false}, DigestKey{1, 2}).Entry("a.jpg", file),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.digest == base, c.same);
    }
    // A name longer than any the system allows still hashes whole.
    EXPECT_NE(hasher.Entry(longName, file), hasher.Entry(longName + "x", file));
    // Sizes of folders and special files are no part of what a copy keeps.
    EntryFacts fifo;
    fifo.kind = EntryKind::Other;
    // The two special files differ only in size, 0 against 4096.
    EntryFacts bigFifo = fifo;
    bigFifo.size = 4096;
    EXPECT_EQ(hasher.Entry("fifo", fifo), hasher.Entry("fifo", bigFifo));
    // Link targets of one length still differ; a target is no part of a file's name.
    EntryFacts link;
    link.kind = EntryKind::Link;
    link.target = "/etc/passwd";
    EntryFacts other = link;
    other.target = "/etc/shadow";
    EXPECT_NE(hasher.Entry("l", link), hasher.Entry("l", other));
    // Joined as plain bytes, name and target would give "abc" in both cases, so the hash must keep
    // the boundary between them.
    EntryFacts splitA = link, splitB = link;
    splitA.target = "bc";
    splitB.target = "c";
    EXPECT_NE(hasher.Entry("a", splitA), hasher.Entry("ab", splitB));
    // Rights count when asked.
    const TreeHasher rights(CompareRule{true, 2'000'000'000, true}, DigestKey{1, 2});
    EntryFacts closed = file;
    closed.mode = 0600;
    EXPECT_NE(rights.Entry("a.jpg", file), rights.Entry("a.jpg", closed));
    // A sub-folder is its name and its content; a folder the source reached too never matches.
    PartialSum empty, one;
    one.Add(base);
    EXPECT_NE(hasher.SubFolder("d", hasher.Folder(empty, {})),
              hasher.SubFolder("d", hasher.Folder(one, {})));
    EXPECT_NE(hasher.SubFolder("d", hasher.Folder(empty, {})),
              hasher.SubFolder("e", hasher.Folder(empty, {})));
    EXPECT_NE(hasher.Folder(one, {}, true), hasher.Folder(one, {}, false));
}

TEST(TreeDigest, ToleranceIsExact) {
    struct Case {
        std::int64_t tolerance, a, b;
        bool same;
    };
    // A difference of exactly the tolerance is the same time and one nanosecond more is not; 5 and
    // -1'999'999'995 lie 2'000'000'000 apart across zero; a zero tolerance asks for equality;
    // INT64_MIN to INT64_MAX is a difference no int64_t can hold, and it must not count as within
    // 10 ms.
    const Case cases[] = {
        {2'000'000'000, 0, 2'000'000'000, true},
        {2'000'000'000, 0, 2'000'000'001, false},
        {2'000'000'000, 5, -1'999'999'995, true},
        {0, 7, 7, true},
        {0, 7, 8, false},
        {10'000'000, INT64_MIN, INT64_MAX, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.tolerance) + " " + std::to_string(c.a) + " " +
                     std::to_string(c.b));
        const CompareRule rule{true, c.tolerance, false};
        // Both orders of the arguments, so the rule must be symmetric.
        EXPECT_EQ(rule.SameTime(c.a, c.b), c.same);
        EXPECT_EQ(rule.SameTime(c.b, c.a), c.same);
        // Equal digests only ever for times the rule calls the same.
        EntryFacts fa, fb;
        fa.mtimeNs = c.a;
        fb.mtimeNs = c.b;
        const TreeHasher hasher(rule, DigestKey{4, 5});
        // Only one direction is checked: times the rule calls the same, such as 0 and
        // 2'000'000'000, may still hash into different windows.
        if (hasher.Entry("x", fa) == hasher.Entry("x", fb)) {
            EXPECT_TRUE(c.same);
        }
    }
}

// Names chosen so that the sums of unkeyed entry hashes agree: a digest that anyone can
// compute let a mirror with other files pass. Keyed, the two folders differ.
TEST(TreeDigest, ChosenNamesCannotForgeAFolder) {
    using testing_support::kCollidingMirrorNames;
    using testing_support::kCollidingSourceNames;
    // The entry hash that a digest with no key would use: a 17-byte prefix of 'f' then zeros,
    // followed by the name, hashed by XXH3 with seed 0, which anyone can reproduce.
    const auto unkeyedSum = [](const auto& names) {
        PartialSum sum;
        for (const std::string_view name : names) {
            std::string entry(17, '\0');
            entry[0] = 'f';
            entry += name;
            const XXH128_hash_t h = XXH3_128bits_withSeed(entry.data(), entry.size(), 0);
            sum.Add({h.low64, h.high64});
        }
        return sum;
    };
    const PartialSum a = unkeyedSum(kCollidingSourceNames), b = unkeyedSum(kCollidingMirrorNames);
    // Without a real collision of the unkeyed sums, keyed digests that differ below would prove
    // nothing, so the test stops here.
    ASSERT_TRUE(a.low == b.low && a.high == b.high && a.count == b.count) << "not a collision";

    TempTree source, mirror;
    for (const std::string_view name : kCollidingSourceNames)
        source.file("d/" + std::string(name), 0);
    for (const std::string_view name : kCollidingMirrorNames)
        mirror.file("d/" + std::string(name), 0);
    // One modification time for every entry on both sides, so times cannot tell the folders apart
    // either.
    const timeval when[2] = {{1'700'000'000, 0}, {1'700'000'000, 0}};
    for (const TempTree* t : {&source, &mirror})
        for (const auto& e : std::filesystem::directory_iterator(t->path("d")))
            ::utimes(e.path().c_str(), when);
    EXPECT_NE(WalkWith(source, 2).digest, WalkWith(mirror, 2).digest);
}

// Sparse files on tmpfs may each be nearly 2^63 bytes: their sum cannot be held in a total,
// which must then be short and said so, never wrapped round to a small or negative figure.
TEST(TreeDigest, TotalsThatCannotBeHeldAreShortNeverWrapped) {
    char pattern[] = "/dev/shm/sylke-overflow-XXXXXX";
    // mkdtemp fills in the trailing XXXXXX in place with a unique name, and fails if /dev/shm is
    // missing or not writable.
    if (::mkdtemp(pattern) == nullptr) GTEST_SKIP() << "no tmpfs at /dev/shm";
    const std::string root = pattern;
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, off_t>> files;
        std::string faultAt;  // relative to the root; "" for the root itself
    };
    // First case: INT64_MAX plus 1 overflows inside big, so the fault is there. Second: x and y
    // each hold exactly INT64_MAX, so only the root's sum overflows. Third: the overflow in d/e/f
    // must be reported there once, not again at d/e, d or the root, whose sums are short too.
    const Case cases[] = {
        {"two files of one folder", {{"big/a", INT64_MAX}, {"big/b", 1}, {"small/c", 5}}, "big"},
        {"two folders, each whole", {{"x/a", INT64_MAX}, {"y/b", INT64_MAX}}, ""},
        {"deep below, said once", {{"d/e/f/a", INT64_MAX}, {"d/e/f/b", 2}, {"d/g", 3}}, "d/e/f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own sub-folder, named by its index 0, 1 or 2, so the files of earlier
        // cases never join a later sum.
        const std::string top = root + "/" + std::to_string(&c - cases);
        bool made = true;
        for (const auto& [rel, size] : c.files) {
            const std::filesystem::path p = top + "/" + rel;
            std::filesystem::create_directories(p.parent_path());
            const int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            // Any failure, of open or of ftruncate to a size this large, marks the case as
            // impossible here.
            made = made && fd >= 0 && ::ftruncate(fd, size) == 0;
            if (fd >= 0) ::close(fd);
        }
        if (!made) {
            // GTEST_SKIP returns from the test at once, so the folder is removed here; the removal
            // at the end would never run.
            std::filesystem::remove_all(root);
            GTEST_SKIP() << "files this large are refused here";
        }
        RecordingObserver obs;
        ParallelWalk walk(obs, {}, 2, 2);
        const FolderOutcome total = walk.WalkPath(top);
        // The total is held at INT64_MAX in every case rather than wrapped.
        EXPECT_EQ(total.bytes, INT64_MAX);
        const std::string at = c.faultAt.empty() ? top : top + "/" + c.faultAt;
        // Exactly one fault, EOVERFLOW, at the folder whose sum first failed.
        EXPECT_EQ(obs.faults, (std::vector<RecordingObserver::Fault>{{at, EOVERFLOW, 0}}));
    }
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace sylke
