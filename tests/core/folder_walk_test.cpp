/*
 * Tests the folder-size walk, GetFolderSize and ParallelWalk, on trees a TempTree builds on disk.
 * The tests check that totals are counted at any depth and that a RecordingObserver gets
 * sub-folders in post-order, messages only when asked, and the paths it could not read. They also
 * cover links, loops, special files, odd names and trees deeper than PATH_MAX. SetOpenFolderFn
 * swaps the function that opens folders so a test can inject failures or delays; each swap is
 * undone afterwards, because the setting outlives the test. A stop_token ends a walk early, and
 * ParallelWalk must give the same totals, in name order, whatever its pool size.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <stop_token>

#include "core/fct.h"
#include "core/parallel_walk.h"
#include "core/walk_syscalls.h"
#include "tree_fixture.h"

namespace sylke {
namespace {

using testing_support::RecordingObserver;
using testing_support::TempTree;

// 2^30 bytes; the 5 GiB file pushes the expected total past what a 32-bit int holds, so the sum
// only matches if the walk carries it in 64 bits.
constexpr std::int64_t kGiB = 1LL << 30;

TEST(FolderWalk, TotalsEveryFileAtAnyDepth) {
    TempTree t;
    t.file("a/one", 100);
    t.file("a/.hidden", 20);
    t.file("a/x/two", 3);
    t.file("a/x/y/three", 4000);
    t.file("a/.../dots", 5);
    t.file("a/.d/dotted", 6);
    t.file("a/sparse", 5 * kGiB);
    t.dir("a/x/empty");
    RecordingObserver obs;
    // Names starting with a dot, a folder named "..." and a ".d" folder are all counted, not
    // skipped as if they were "." or "..". The empty folder adds 0, and with messages on, a clean
    // tree still yields none.
    EXPECT_EQ(GetFolderSize(t.path("a").c_str(), obs, true), 100 + 20 + 3 + 4000 + 5 + 6 + 5 * kGiB);
    EXPECT_TRUE(obs.messages.empty());
    EXPECT_TRUE(obs.unreadable.empty());
}

TEST(FolderWalk, ShowsEachFinishedSubFolderInPostOrder) {
    TempTree t;
    t.dir("a/x/y");
    RecordingObserver obs;
    EXPECT_EQ(GetFolderSize(t.path("a").c_str(), obs, true), 0);
    // Only sub-folders are reported, never the root "a" itself, and y is finished before its
    // parent x.
    const std::vector<std::string> expected = {t.path("a/x/y"), t.path("a/x")};
    EXPECT_EQ(obs.finished, expected);
}

TEST(FolderWalk, TrailingSlashGivesTheSameTotalAndPaths) {
    TempTree t;
    t.file("a/x/f", 10);
    t.file("a/g", 1);
    RecordingObserver without, with;
    EXPECT_EQ(GetFolderSize(t.path("a").c_str(), without, false), 11);
    EXPECT_EQ(GetFolderSize(t.path("a/").c_str(), with, false), 11);
    // A trailing slash on the root must not double the slash in reported paths: both runs report
    // exactly {a/x} and total 10 + 1.
    EXPECT_EQ(without.finished, with.finished);
    EXPECT_EQ(with.finished, std::vector<std::string>{t.path("a/x")});
}

TEST(FolderWalk, EmptyAndAbsentInputs) {
    TempTree t;
    t.dir("empty");
    t.dir("hollow/p/q");
    t.dir("hollow/r");
    RecordingObserver obs;
    EXPECT_EQ(GetFolderSize(nullptr, obs, true), 0);
    EXPECT_EQ(GetFolderSize(t.path("empty").c_str(), obs, true), 0);
    EXPECT_TRUE(obs.finished.empty());
    EXPECT_EQ(GetFolderSize(t.path("hollow").c_str(), obs, true), 0);
    // A null path gives 0 and reports nothing. An empty root reports nothing because only
    // sub-folders are reported. In "hollow", p/q, p and r give three finished folders and 0 bytes.
    EXPECT_EQ(obs.finished.size(), 3u);
    EXPECT_TRUE(obs.messages.empty());
}

TEST(FolderWalk, MissingFolderCountsZeroAndSaysSoOnlyWithMessages) {
    TempTree t;
    const std::string missing = t.path("nope");
    RecordingObserver quiet;
    EXPECT_EQ(GetFolderSize(missing.c_str(), quiet, false), 0);
    EXPECT_TRUE(quiet.messages.empty());
    // With messages off, a missing root still lands in unreadable but shows no message.
    EXPECT_EQ(quiet.unreadable, std::vector<std::string>{missing});

    RecordingObserver loud;
    EXPECT_EQ(GetFolderSize(missing.c_str(), loud, true), 0);
    ASSERT_EQ(loud.messages.size(), 1u);
    EXPECT_EQ(loud.messages[0].text, "Repertoire inexistant !");
    // The caption is a fixed prefix followed by the full path that failed.
    EXPECT_EQ(loud.messages[0].caption, "Fichier : fct.cpp Ligne : 325 ==>" + missing);
    EXPECT_EQ(loud.messages[0].icon, MessageIcon::Error);
}

TEST(FolderWalk, LinksAreFollowedButNeverRoundALoop) {
    TempTree t;
    t.file("a/f", 7);
    t.file("target/g", 1000);
    t.file("file", 50);
    t.dir("a/sub");
    t.link("..", "a/sub/up");                // loop to an ancestor
    t.link(t.path("a"), "a/self");           // loop to itself, absolute
    t.link(t.path("target"), "a/elsewhere"); // a folder elsewhere: walked
    t.link(t.path("file"), "a/tofile");      // counts the link itself
    t.link("dangling-target", "a/dangling"); // counts the link itself
    RecordingObserver obs;
    // A link to a file or a dangling link counts as the link itself: its lstat size is the length
    // of its target text. That is the absolute path of "file" plus the 15 characters of
    // "dangling-target", not the 50 bytes of the file. The link to "target" is walked and adds
    // 1000; the links to ".." and to "a" are not walked again.
    const std::int64_t linkSizes =
        static_cast<std::int64_t>(t.path("file").size() + std::strlen("dangling-target"));
    EXPECT_EQ(GetFolderSize(t.path("a").c_str(), obs, true), 7 + 1000 + linkSizes);
    EXPECT_TRUE(obs.messages.empty());
}

// Loop detection looks only at the current descent, not at every folder seen so far, so q reached
// both directly and through p/toq is counted both times: 6, not 3.
TEST(FolderWalk, MutualLinkLoopEnds) {
    TempTree t;
    t.dir("a/p");
    t.dir("a/q");
    t.file("a/p/f", 1);
    t.file("a/q/g", 2);
    t.link("../q", "a/p/toq");
    t.link("../p", "a/q/top");
    RecordingObserver obs;
    // p counts f and q (g, and its link back to p is on the descent); q likewise.
    EXPECT_EQ(GetFolderSize(t.path("a").c_str(), obs, false), (1 + 2) + (2 + 1));
}

TEST(FolderWalk, SpecialFilesAreNeverOpened) {
    TempTree t;
    t.dir("a");
    ASSERT_EQ(::mkfifo(t.path("a/fifo").c_str(), 0644), 0);
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sock = t.path("a/sock");
    // sun_path has a fixed size that includes the closing NUL; a long temp root would make strcpy
    // overrun it, so the test stops here instead.
    ASSERT_LT(sock.size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, sock.c_str());
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    t.file("a/f", 3);
    RecordingObserver obs;
    // A FIFO opened for reading would block forever; it counts its lstat size, 0.
    EXPECT_EQ(GetFolderSize(t.path("a").c_str(), obs, true), 3);
    ::close(s);
}

TEST(FolderWalk, OddNamesAreCountedAndShownAsBytes) {
    TempTree t;
    const std::string odd = "new\nline & <b> \xff\xfe not utf-8";
    t.file("a/" + odd + "/f", 9);
    t.file("a/g\nh", 1);
    RecordingObserver obs;
    // Names with a newline or bytes that are not UTF-8 are still counted, 9 + 1, and reported byte
    // for byte.
    EXPECT_EQ(GetFolderSize(t.path("a").c_str(), obs, false), 10);
    EXPECT_EQ(obs.finished, std::vector<std::string>{t.path("a/" + odd)});
}

TEST(FolderWalk, TreeDeeperThanPathMaxIsCountedWhole) {
    TempTree t;
    t.dir("deep");
    // Built relative to each level: no single path could name the bottom.
    const std::string name(40, 'd');
    // Only one descriptor is open at a time: each level is created and opened relative to the one
    // above, which is then closed.
    int fd = ::open(t.path("deep").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    // Where PATH_MAX is 4096, this gives 8192 / 41 = 199 levels of 40-character names plus a
    // slash, about 8159 characters, twice what one path may name.
    const int levels = 2 * PATH_MAX / static_cast<int>(name.size() + 1);
    for (int i = 0; i < levels; ++i) {
        ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        ASSERT_GE(next, 0);
        fd = next;
    }
    const int f = ::openat(fd, "bottom", O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(f, 0);
    ASSERT_EQ(::ftruncate(f, 4242), 0);
    ::close(f);
    ::close(fd);

    RecordingObserver obs;
    EXPECT_EQ(GetFolderSize(t.path("deep").c_str(), obs, true), 4242);
    EXPECT_TRUE(obs.messages.empty());
    ASSERT_EQ(obs.finished.size(), static_cast<std::size_t>(levels));
    // The first finished folder is the deepest one, and its reported path is longer than any
    // single path the system could open by name.
    EXPECT_GT(obs.finished.front().size(), static_cast<std::size_t>(2 * PATH_MAX - 100));
}

// Folders named "locked" cannot be opened; folders named "gone" vanish before they open.
int OpenWithFaults(int dirFd, const char* name, bool follow) {
    // Only the last name component is compared, so every folder named "locked" or "gone" fails, at
    // any depth.
    if (std::strcmp(name, "locked") == 0) {
        errno = EACCES;
        return -1;
    }
    if (std::strcmp(name, "gone") == 0) {
        errno = ENOENT;
        return -1;
    }
    return OpenFolderReal(dirFd, name, follow);
}

class FaultyOpen : public ::testing::Test {
protected:
    void SetUp() override { previous_ = SetOpenFolderFn(&OpenWithFaults); }
    // SetOpenFolderFn returns the function it replaced; putting that back keeps the fault from
    // leaking into later tests.
    void TearDown() override { SetOpenFolderFn(previous_); }
    OpenFolderFn previous_ = nullptr;
};

TEST_F(FaultyOpen, UnreadableSubFolderCostsOnlyItsShare) {
    TempTree t;
    t.file("a/f", 10);
    t.file("a/locked/secret", 1000);
    t.file("a/x/locked/secret", 1000);
    t.file("a/x/g", 5);
    t.file("a/gone/h", 1000);

    RecordingObserver loud;
    // 10 + 5: both locked folders, at depths one and two, and the vanished one give up their own
    // bytes but nothing else.
    EXPECT_EQ(GetFolderSize(t.path("a").c_str(), loud, true), 15);
    // Only the two EACCES folders give a message; the ENOENT one, a folder gone since it was
    // listed, is silently skipped.
    ASSERT_EQ(loud.messages.size(), 2u);
    for (const auto& m : loud.messages) {
        EXPECT_EQ(m.text, "Repertoire inexistant !");
        EXPECT_TRUE(m.caption.starts_with("Fichier : fct.cpp Ligne : 325 ==>" + t.path("a/")));
        EXPECT_TRUE(m.caption.ends_with("/locked"));
    }
    EXPECT_EQ(loud.unreadable.size(), 2u);  // a vanished folder is no trouble

    RecordingObserver quiet;
    EXPECT_EQ(GetFolderSize(t.path("a").c_str(), quiet, false), 15);
    EXPECT_TRUE(quiet.messages.empty());
    EXPECT_EQ(quiet.unreadable.size(), 2u);
}

// Opening takes a while, as on a disk that has to seek: the pool grows while it waits.
int SlowOpen(int dirFd, const char* name, bool follow) {
    ::usleep(300);
    // The 300 microseconds of sleep keep threads waiting, which is what makes the pool grow.
    return OpenFolderReal(dirFd, name, follow);
}

TEST(ParallelWalk, PoolGrowsWhileWaitingAndStillCountsRight) {
    TempTree t;
    std::int64_t expected = 0;
    for (int i = 0; i < 12; ++i)
        for (int j = 0; j < 30; ++j) {
            t.file("a/d" + std::to_string(i) + "/e" + std::to_string(j) + "/f", i * 100 + j);
            expected += i * 100 + j;
        }
    const OpenFolderFn previous = SetOpenFolderFn(&SlowOpen);
    RecordingObserver obs;
    ParallelWalk walk(obs, true, {});
    const std::int64_t total = walk.WalkPath(t.path("a"));
    // Restored as soon as the walk ends, before any check, so only this walk is slowed.
    SetOpenFolderFn(previous);
    EXPECT_EQ(total, expected);
    // 12 d folders plus 12 × 30 e folders: 372 = 12 × 31 finished folders.
    EXPECT_EQ(obs.finished.size(), 12u * 31u);
    // Peak above the default shows the pool grew while opens waited, yet it never passes
    // MaxThreads.
    EXPECT_GT(walk.PeakThreads(), ParallelWalk::DefaultThreads());
    EXPECT_LE(walk.PeakThreads(), walk.MaxThreads());
}

// Stops the walk as soon as the first sub-folder is finished.
class StoppingObserver : public RecordingObserver {
public:
    explicit StoppingObserver(std::stop_source& source) : source_(source) {}
    void FolderFinished(std::string_view path) override {
        RecordingObserver::FolderFinished(path);
        source_.request_stop();
    }

private:
    // A reference: the stop_source must outlive the observer.
    std::stop_source& source_;
};

TEST(FolderWalk, StopsAtTheNextEntryOnceAsked) {
    TempTree t;
    for (int i = 0; i < 50; ++i) t.file("a/d" + std::to_string(i) + "/f", 1);
    std::stop_source source;
    StoppingObserver obs(source);
    const std::int64_t total = GetFolderSize(t.path("a").c_str(), obs, false, source.get_token());
    // Stopping takes effect at the next entry, so only the first finished folder is reported and
    // at most its one byte is counted.
    EXPECT_EQ(obs.finished.size(), 1u);
    EXPECT_LE(total, 1);

    std::stop_source already;
    already.request_stop();
    RecordingObserver none;
    // A token already stopped before the walk begins gives 0 and reports nothing.
    EXPECT_EQ(GetFolderSize(t.path("a").c_str(), none, false, already.get_token()), 0);
    EXPECT_TRUE(none.finished.empty());
}

TEST(ParallelWalk, SameTotalsInNameOrderWhateverThePoolSize) {
    TempTree t;
    std::vector<std::string> names;
    std::vector<std::int64_t> expected;
    for (int top = 0; top < 6; ++top) {
        const std::string name = "top" + std::to_string(top);
        names.push_back(name);
        std::int64_t sum = 0;
        // Uneven shapes: one deep chain, one wide fan, some empty.
        for (int i = 0; i < top * 7; ++i) {
            const std::int64_t size = 1000 * top + i;
            std::string rel = name;
            // File i goes i % (top + 1) + 1 levels deep. For top 2 that is l0, l0/l1 or l0/l1/l2
            // in turn, so shapes differ between folders.
            for (int d = 0; d <= i % (top + 1); ++d) rel += "/l" + std::to_string(d);
            t.file(rel + "/f" + std::to_string(i), size);
            sum += size;
        }
        // top0 gets no files, so it is made here or it would not exist to be walked.
        t.dir(name);
        expected.push_back(sum);
    }
    const int rootFd = ::open(t.root().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(rootFd, 0);
    for (unsigned threads : {1u, 2u, 8u}) {
        SCOPED_TRACE(threads);
        RecordingObserver obs;
        std::vector<std::size_t> order;
        std::vector<std::int64_t> totals;
        ParallelWalk walk(obs, true, {}, threads);
        // The callback gets the index into names and that child's total. With a pool it may be
        // called from the walk's threads, but here the order checked below must still be 0 to 5.
        walk.WalkChildren(rootFd, t.root() + "/", names, [&](std::size_t i, std::int64_t total) {
            order.push_back(i);
            totals.push_back(total);
        });
        EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
        EXPECT_EQ(totals, expected);
        EXPECT_TRUE(obs.messages.empty());
        // Every reported folder lies under one of the top folders; the root itself is never
        // reported.
        for (const auto& path : obs.finished) EXPECT_TRUE(path.starts_with(t.root() + "/top"));
    }
    ::close(rootFd);
}

}  // namespace
}  // namespace sylke
