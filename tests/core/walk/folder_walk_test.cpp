#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <stop_token>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "../syscall_hook.h"
#include "../tree_fixture.h"
#include "core/error_text.h"
#include "core/walk/parallel_walk.h"
#include "core/walk/walk_setup.h"
#include "core/walk/walk_syscalls.h"

namespace sylke {
namespace {

using testing_support::RecordingObserver;
using testing_support::TempTree;

constexpr std::int64_t kGiB = 1LL << 30;

// The bytes below `path` by the walk the scan makes.
std::int64_t Bytes(const std::string& path, WalkObserver& observer, std::stop_token stop = {}) {
    return MakeWalk(observer, std::move(stop)).WalkPath(path).bytes;
}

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
    EXPECT_EQ(Bytes(t.path("a"), obs), 100 + 20 + 3 + 4000 + 5 + 6 + 5 * kGiB);
    EXPECT_TRUE(obs.messages.empty());
    EXPECT_TRUE(obs.unreadable.empty());
}

TEST(FolderWalk, ShowsEachFinishedSubFolderInPostOrder) {
    TempTree t;
    t.dir("a/x/y");
    RecordingObserver obs;
    EXPECT_EQ(Bytes(t.path("a"), obs), 0);
    const std::vector<std::string> expected = {t.path("a/x/y"), t.path("a/x")};
    EXPECT_EQ(obs.finished, expected);
}

TEST(FolderWalk, TrailingSlashGivesTheSameTotalAndPaths) {
    TempTree t;
    t.file("a/x/f", 10);
    t.file("a/g", 1);
    RecordingObserver without, with;
    EXPECT_EQ(Bytes(t.path("a"), without), 11);
    EXPECT_EQ(Bytes(t.path("a/"), with), 11);
    EXPECT_EQ(without.finished, with.finished);
    EXPECT_EQ(with.finished, std::vector<std::string>{t.path("a/x")});
}

TEST(FolderWalk, EmptyAndAbsentInputs) {
    TempTree t;
    t.dir("empty");
    t.dir("hollow/p/q");
    t.dir("hollow/r");
    RecordingObserver obs;
    EXPECT_EQ(Bytes(t.path("empty"), obs), 0);
    EXPECT_TRUE(obs.finished.empty());
    EXPECT_EQ(Bytes(t.path("hollow"), obs), 0);
    EXPECT_EQ(obs.finished.size(), 3u);
    EXPECT_TRUE(obs.messages.empty());
}

TEST(FolderWalk, MissingFolderCountsZeroAndIsToldUnreadable) {
    TempTree t;
    const std::string missing = t.path("nope");
    RecordingObserver obs;
    EXPECT_EQ(Bytes(missing, obs), 0);
    EXPECT_TRUE(obs.messages.empty());
    EXPECT_EQ(obs.unreadable, std::vector<std::string>{missing});
}

FolderTotal WalkTotal(const std::string& path, RecordingObserver& obs, unsigned threads = 0) {
    ParallelWalk walk(obs, {}, threads, threads);
    return walk.WalkPath(path);
}

// Below the folder named, a link is counted as itself, as du and rsync -a see it: following
// links counted the same data twice, or the whole system through a link to "/".
TEST(FolderWalk, LinksBelowTheNamedFolderAreCountedNotFollowed) {
    TempTree t;
    t.file("a/f", 7);
    t.file("target/g", 1000);
    t.file("file", 50);
    t.dir("a/sub");
    const std::vector<std::pair<std::string, std::string>> links = {
        {"..", "a/sub/up"},                 // to an ancestor
        {t.path("a"), "a/self"},            // to itself, absolute
        {t.path("target"), "a/elsewhere"},  // a folder elsewhere
        {"/", "a/sub/root"},                // the whole system
        {t.path("file"), "a/tofile"},
        {"dangling-target", "a/dangling"},
    };
    std::int64_t linkSizes = 0;
    for (const auto& [target, rel] : links) {
        t.link(target, rel);
        linkSizes += static_cast<std::int64_t>(target.size());
    }
    RecordingObserver obs;
    const FolderTotal total = WalkTotal(t.path("a"), obs);
    EXPECT_EQ(total.bytes, 7 + linkSizes);
    EXPECT_EQ(total.files, 1 + static_cast<std::int64_t>(links.size()));
    EXPECT_EQ(obs.finished, std::vector<std::string>{t.path("a/sub")});
    EXPECT_TRUE(obs.unreadable.empty());
}

// Sixteen folders, each with two links to the next: following them cost 2^16 visits.
TEST(FolderWalk, LinkFanOutCostsOneVisitPerFolder) {
    TempTree t;
    for (int i = 0; i < 16; ++i) {
        const std::string here = "chain/c" + std::to_string(i);
        t.file(here + "/f", 1);
        t.link(t.path("chain/c" + std::to_string(i + 1)), here + "/l1");
        t.link(t.path("chain/c" + std::to_string(i + 1)), here + "/l2");
    }
    RecordingObserver obs;
    const FolderTotal total = WalkTotal(t.path("chain"), obs);
    EXPECT_EQ(obs.finished.size(), 16u);
    EXPECT_EQ(total.files, 16 * 3);
}

// The folder named by the caller may itself be a link: that is what the user chose.
TEST(FolderWalk, NamedFolderIsFollowedWhenALink) {
    TempTree t;
    t.file("real/x/f", 11);
    t.link(t.path("real"), "named");
    RecordingObserver obs;
    EXPECT_EQ(WalkTotal(t.path("named"), obs), (FolderTotal{11, 1}));
}

TEST(FolderWalk, SpecialFilesAreNeverOpened) {
    TempTree t;
    t.dir("a");
    ASSERT_EQ(::mkfifo(t.path("a/fifo").c_str(), 0644), 0);
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sock = t.path("a/sock");
    ASSERT_LT(sock.size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, sock.c_str());
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    t.file("a/f", 3);
    RecordingObserver obs;
    // A FIFO opened for reading would block forever; it counts its lstat size, 0.
    EXPECT_EQ(Bytes(t.path("a"), obs), 3);
    ::close(s);
}

TEST(FolderWalk, OddNamesAreCountedAndShownAsBytes) {
    TempTree t;
    const std::string odd = "new\nline & <b> \xff\xfe not utf-8";
    t.file("a/" + odd + "/f", 9);
    t.file("a/g\nh", 1);
    RecordingObserver obs;
    EXPECT_EQ(Bytes(t.path("a"), obs), 10);
    EXPECT_EQ(obs.finished, std::vector<std::string>{t.path("a/" + odd)});
}

// A chain of `levels` folders named `name` below `top`, with a file of 4242 bytes at the
// bottom, built relative to each level: no single path could name the bottom.
void BuildChain(const TempTree& t, const std::string& top, const std::string& name, int levels) {
    t.dir(top);
    int fd = ::open(t.path(top).c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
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
}

TEST(FolderWalk, TreeDeeperThanPathMaxIsCountedWhole) {
    TempTree t;
    const std::string name(40, 'd');
    const int levels = 2 * PATH_MAX / static_cast<int>(name.size() + 1);
    BuildChain(t, "deep", name, levels);
    RecordingObserver obs;
    EXPECT_EQ(Bytes(t.path("deep"), obs), 4242);
    EXPECT_TRUE(obs.messages.empty());
    ASSERT_EQ(obs.finished.size(), static_cast<std::size_t>(levels));
    EXPECT_GT(obs.finished.front().size(), static_cast<std::size_t>(2 * PATH_MAX - 100));
}

// Takes the chain apart from the top, two levels at a time: removing it from the bottom up,
// as rm -rf does, takes tens of seconds at this depth.
void FlattenChain(const TempTree& t, const std::string& top, const std::string& name) {
    const int fd = ::open(t.path(top).c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    const std::string twoLevels = name + "/" + name;
    while (::renameat(fd, twoLevels.c_str(), fd, "next") == 0) {
        ASSERT_EQ(::unlinkat(fd, name.c_str(), AT_REMOVEDIR), 0);
        ASSERT_EQ(::renameat(fd, "next", fd, name.c_str()), 0);
    }
    ::close(fd);
}

// Shows no folder paths: a chain this deep would make each one tens of kilobytes long.
class NoPathsObserver : public RecordingObserver {
  public:
    bool WantsFinishedFolder() override { return false; }
};

// No depth is too deep to count: a file below 17,000 folders was once dropped in silence.
TEST(FolderWalk, NoDepthIsDroppedInSilence) {
    TempTree t;
    BuildChain(t, "deeper", "d", 17000);
    for (unsigned threads : {1u, 2u}) {
        SCOPED_TRACE(threads);
        NoPathsObserver obs;
        EXPECT_EQ(WalkTotal(t.path("deeper"), obs, threads), (FolderTotal{4242, 1}));
        EXPECT_TRUE(obs.unreadable.empty());
    }
    FlattenChain(t, "deeper", "d");
}

// Folders named "locked" cannot be opened; folders named "gone" vanish before they open.
int OpenWithFaults(int dirFd, const char* name, bool follow) {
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

    RecordingObserver obs;
    EXPECT_EQ(Bytes(t.path("a"), obs), 15);
    EXPECT_TRUE(obs.messages.empty());  // boxes are the scan's to show
    // A folder listed but gone when opened was not read: its total is short, never empty.
    ASSERT_EQ(obs.unreadable.size(), 3u);
    for (const std::string& path : obs.unreadable)
        EXPECT_TRUE(path.ends_with("/locked") || path.ends_with("/gone")) << path;
    EXPECT_EQ(std::count_if(obs.faults.begin(), obs.faults.end(),
                            [&](const auto& f) {
                                return f.error == kVanishedDuringWalk && f.path == t.path("a/gone");
                            }),
              1);
}

// Entries whose name starts with "eacces" or "eio" cannot be examined, "vanished" ones are
// gone by the time they are; a folder named "broken" breaks off while it is listed, and
// "emfile" finds the process out of descriptors.
int StatWithFaults(int dirFd, const char* name, struct stat* st) {
    const std::string_view n(name);
    if (n.starts_with("eacces") || n.starts_with("eio") || n.starts_with("vanished")) {
        errno = n.starts_with("eacces") ? EACCES : n.starts_with("eio") ? EIO : ENOENT;
        return -1;
    }
    return StatEntryReal(dirFd, name, st);
}

long ReadWithFaults(int fd, char* buffer, std::size_t size) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX + 1] = {};
    if (::readlink(link, target, PATH_MAX) > 0 && std::string_view(target).ends_with("/broken")) {
        errno = EIO;
        return -1;
    }
    return ReadEntriesReal(fd, buffer, size);
}

int OpenOutOfDescriptors(int dirFd, const char* name, bool follow) {
    if (std::strcmp(name, "emfile") == 0) {
        errno = EMFILE;
        return -1;
    }
    return OpenFolderReal(dirFd, name, follow);
}

class FaultySystem : public ::testing::Test {
  protected:
    void SetUp() override {
        open_ = SetOpenFolderFn(&OpenOutOfDescriptors);
        stat_ = SetStatEntryFn(&StatWithFaults);
        read_ = SetReadEntriesFn(&ReadWithFaults);
    }
    void TearDown() override {
        SetOpenFolderFn(open_);
        SetStatEntryFn(stat_);
        SetReadEntriesFn(read_);
    }
    OpenFolderFn open_ = nullptr;
    StatEntryFn stat_ = nullptr;
    ReadEntriesFn read_ = nullptr;
};

// Whatever cannot be looked at is reported once per folder with its errno and how many
// entries it cost, never skipped as if it had vanished; only what vanished is no fault.
TEST_F(FaultySystem, EveryEntryThatCannotBeLookedAtIsReported) {
    using Fault = RecordingObserver::Fault;
    struct Case {
        const char* title;
        std::vector<std::pair<std::string, off_t>> files;
        FolderTotal total;
        std::vector<Fault> faults;  // paths relative to the tree
    };
    const Case cases[] = {
        {"entries refused, as in a folder without x",
         {{"ok", 10}, {"d/eacces1", 100}, {"d/eacces2", 100}, {"d/fine", 1}},
         {11, 2},
         {{"d", EACCES, 2}}},
        {"an entry that fails to read", {{"ok", 10}, {"eio-file", 100}}, {10, 1}, {{"", EIO, 1}}},
        {"a listing that breaks off",
         {{"ok", 10}, {"broken/f", 100}},
         {10, 1},
         {{"broken", EIO, 0}}},
        {"out of descriptors", {{"ok", 10}, {"emfile/f", 100}}, {10, 1}, {{"emfile", EMFILE, 0}}},
        {"vanished entries are no fault", {{"ok", 10}, {"vanished-file", 100}}, {10, 1}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        TempTree t;
        t.dir("a");
        for (const auto& [rel, size] : c.files) t.file("a/" + rel, size);
        RecordingObserver obs;
        EXPECT_EQ(WalkTotal(t.path("a"), obs), c.total);
        std::vector<Fault> expected;
        for (const Fault& f : c.faults)
            expected.push_back(
                {f.path.empty() ? t.path("a") : t.path("a/" + f.path), f.error, f.entries});
        EXPECT_EQ(obs.faults, expected);
    }
}

// Opening takes a while, as on a disk that has to seek: the pool grows while it waits.
int SlowOpen(int dirFd, const char* name, bool follow) {
    ::usleep(300);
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
    testing_support::ScopedOpenFolder slowOpen(&SlowOpen);
    RecordingObserver obs;
    ParallelWalk walk(obs, {});
    const std::int64_t total = walk.WalkPath(t.path("a")).bytes;
    slowOpen.Restore();
    EXPECT_EQ(total, expected);
    EXPECT_EQ(obs.finished.size(), 12u * 31u);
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
    std::stop_source& source_;
};

TEST(FolderWalk, StopsAtTheNextEntryOnceAsked) {
    TempTree t;
    for (int i = 0; i < 50; ++i) t.file("a/d" + std::to_string(i) + "/f", 1);
    std::stop_source source;
    StoppingObserver obs(source);
    const std::int64_t total = Bytes(t.path("a"), obs, source.get_token());
    EXPECT_EQ(obs.finished.size(), 1u);
    EXPECT_LE(total, 1);

    std::stop_source already;
    already.request_stop();
    RecordingObserver none;
    EXPECT_EQ(Bytes(t.path("a"), none, already.get_token()), 0);
    EXPECT_TRUE(none.finished.empty());
}

// Under a process limit no thread can be created: the caller walks alone, and counts all.
TEST(ParallelWalk, WalksAloneWhenNoThreadCanStart) {
    TempTree t;
    std::vector<std::string> names;
    for (int i = 0; i < 5; ++i) {
        names.push_back("d" + std::to_string(i));
        t.file(names.back() + "/x/f", 100 + i);
    }
    ASSERT_EQ(::chmod(t.root().c_str(), 0755), 0);  // readable by the unprivileged child
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Root is exempt from the process limit: become nobody first.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
        const rlimit none{0, 0};
        if (::setrlimit(RLIMIT_NPROC, &none) != 0) ::_exit(3);
        try {
            std::thread([] {}).join();
            ::_exit(4);  // the limit does not hold here: nothing to show
        } catch (const std::system_error&) {
        }
        const int rootFd = ::open(t.root().c_str(), O_RDONLY | O_DIRECTORY);
        RecordingObserver obs;
        ParallelWalk walk(obs, {});
        std::vector<std::int64_t> totals;
        walk.WalkChildren(rootFd, t.root() + "/", names,
                          [&](std::size_t, FolderTotal total) { totals.push_back(total.bytes); });
        const bool right = totals == std::vector<std::int64_t>{100, 101, 102, 103, 104} &&
                           walk.PeakThreads() == 0 && obs.unreadable.empty() &&
                           obs.finished.size() == 5;
        ::_exit(right ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3 || WEXITSTATUS(status) == 4)
        GTEST_SKIP() << "no process limit can be set here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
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
            for (int d = 0; d <= i % (top + 1); ++d) rel += "/l" + std::to_string(d);
            t.file(rel + "/f" + std::to_string(i), size);
            sum += size;
        }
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
        ParallelWalk walk(obs, {}, threads, threads);
        walk.WalkChildren(rootFd, t.root() + "/", names, [&](std::size_t i, FolderTotal total) {
            order.push_back(i);
            totals.push_back(total.bytes);
        });
        EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
        EXPECT_EQ(totals, expected);
        EXPECT_TRUE(obs.messages.empty());
        for (const auto& path : obs.finished) EXPECT_TRUE(path.starts_with(t.root() + "/top"));
    }
    ::close(rootFd);
}

}  // namespace
}  // namespace sylke
