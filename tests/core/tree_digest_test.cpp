// The digest that a walk gives a folder: equal for the same tree however it was made, different
// as soon as a name, a kind, a size or the place of an entry differs.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/time.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/parallel_walk.h"
#include "core/tree_digest.h"
#include "tree_fixture.h"

namespace sylke {
namespace {

using testing_support::RecordingObserver;
using testing_support::TempTree;

FolderOutcome WalkWith(const TempTree& t, unsigned threads) {
    RecordingObserver obs;
    ParallelWalk walk(obs, {}, threads, threads);
    const FolderOutcome outcome = walk.WalkPath(t.root());
    EXPECT_TRUE(obs.unreadable.empty());
    return outcome;
}

struct DigestCase {
    const char* name;
    std::function<void(const TempTree&)> a, b;
    bool same;
};

void Common(const TempTree& t) {
    t.file("album/2026/a.jpg", 3000);
    t.file("album/2026/b.jpg", 5000);
    t.file("docs/contrat.odt", 700);
}

TEST(TreeDigest, SameTreeSameDigestAnyChangeAnother) {
    const std::vector<DigestCase> cases = {
        {"entries made in another order",
         [](const TempTree& t) { Common(t); t.file("z", 1); t.file("y", 2); t.dir("x"); },
         [](const TempTree& t) { t.dir("x"); t.file("y", 2); t.file("z", 1); Common(t); },
         true},
        {"modification times are not compared",
         [](const TempTree& t) { Common(t); },
         [](const TempTree& t) {
             Common(t);
             const timeval old[2] = {{1000, 0}, {1000, 0}};
             ::utimes(t.path("docs/contrat.odt").c_str(), old);
         },
         true},
        {"a renamed file", [](const TempTree& t) { Common(t); t.file("docs/contrat2.odt", 9); },
         [](const TempTree& t) { Common(t); t.file("docs/contrat2-RENOMME.odt", 9); }, false},
        {"one byte more", [](const TempTree& t) { Common(t); t.file("docs/n", 10); },
         [](const TempTree& t) { Common(t); t.file("docs/n", 11); }, false},
        {"two sizes swapped", [](const TempTree& t) { t.file("a", 1000); t.file("b", 2000); },
         [](const TempTree& t) { t.file("a", 2000); t.file("b", 1000); }, false},
        {"a file and a link of one size", [](const TempTree& t) { t.file("x", 4); },
         [](const TempTree& t) { t.link("abcd", "x"); }, false},
        {"an empty file and an empty folder", [](const TempTree& t) { t.file("x", 0); },
         [](const TempTree& t) { t.dir("x"); }, false},
        {"empty folders missing",
         [](const TempTree& t) { Common(t); t.dir("mail/cur"); t.dir("mail/new"); t.dir("mail/tmp"); },
         [](const TempTree& t) { Common(t); t.dir("mail"); }, false},
        {"a file moved one level down", [](const TempTree& t) { t.file("a/f", 5); t.dir("a/b"); },
         [](const TempTree& t) { t.file("a/b/f", 5); }, false},
        {"nesting swapped", [](const TempTree& t) { t.file("a/b/f", 5); },
         [](const TempTree& t) { t.file("b/a/f", 5); }, false},
        {"a file moved to a sibling folder", [](const TempTree& t) { t.file("d1/f", 5); t.dir("d2"); },
         [](const TempTree& t) { t.dir("d1"); t.file("d2/f", 5); }, false},
        {"one name in NFC, the other in NFD", [](const TempTree& t) { t.file("\xc3\xa9t\xc3\xa9", 3); },
         [](const TempTree& t) { t.file("e\xcc\x81te\xcc\x81", 3); }, false},
    };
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

TEST(TreeDigest, EntryHashesTellNameKindAndSize) {
    const FolderDigest base = EntryDigest("a.jpg", EntryKind::File, 100);
    EXPECT_EQ(EntryDigest("a.jpg", EntryKind::File, 100), base);
    EXPECT_NE(EntryDigest("a.jpeg", EntryKind::File, 100), base);
    EXPECT_NE(EntryDigest("a.jpg", EntryKind::Link, 100), base);
    EXPECT_NE(EntryDigest("a.jpg", EntryKind::File, 101), base);
    // A name longer than any the system allows still hashes whole.
    const std::string longName(5000, 'n');
    EXPECT_NE(EntryDigest(longName, EntryKind::File, 1), EntryDigest(longName + "x", EntryKind::File, 1));
    // Sizes of folders and special files are no part of what a copy keeps.
    EXPECT_EQ(EntryDigest("fifo", EntryKind::Other, 0), EntryDigest("fifo", EntryKind::Other, 4096));
    // A sub-folder is its name and its content.
    EntrySum empty;
    EntrySum one;
    one.Add(base);
    EXPECT_NE(SubFolderDigest("d", empty.Digest()), SubFolderDigest("d", one.Digest()));
    EXPECT_NE(SubFolderDigest("d", empty.Digest()), SubFolderDigest("e", empty.Digest()));
    // A folder the source reached too never matches the source's own.
    EXPECT_NE(one.Digest(true), one.Digest(false));
}

// Sparse files on tmpfs may each be nearly 2^63 bytes: their sum cannot be held in a total,
// which must then be short and said so, never wrapped round to a small or negative figure.
TEST(TreeDigest, TotalsThatCannotBeHeldAreShortNeverWrapped) {
    char pattern[] = "/dev/shm/sylke-overflow-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) GTEST_SKIP() << "no tmpfs at /dev/shm";
    const std::string root = pattern;
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, off_t>> files;
        std::string faultAt;  // relative to the root; "" for the root itself
    };
    const Case cases[] = {
        {"two files of one folder", {{"big/a", INT64_MAX}, {"big/b", 1}, {"small/c", 5}}, "big"},
        {"two folders, each whole", {{"x/a", INT64_MAX}, {"y/b", INT64_MAX}}, ""},
        {"deep below, said once", {{"d/e/f/a", INT64_MAX}, {"d/e/f/b", 2}, {"d/g", 3}}, "d/e/f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string top = root + "/" + std::to_string(&c - cases);
        bool made = true;
        for (const auto& [rel, size] : c.files) {
            const std::filesystem::path p = top + "/" + rel;
            std::filesystem::create_directories(p.parent_path());
            const int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            made = made && fd >= 0 && ::ftruncate(fd, size) == 0;
            if (fd >= 0) ::close(fd);
        }
        if (!made) {
            std::filesystem::remove_all(root);
            GTEST_SKIP() << "files this large are refused here";
        }
        RecordingObserver obs;
        ParallelWalk walk(obs, {}, 2, 2);
        const FolderOutcome total = walk.WalkPath(top);
        EXPECT_EQ(total.bytes, INT64_MAX);
        const std::string at = c.faultAt.empty() ? top : top + "/" + c.faultAt;
        EXPECT_EQ(obs.faults, (std::vector<RecordingObserver::Fault>{{at, EOVERFLOW, 0}}));
    }
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace sylke
