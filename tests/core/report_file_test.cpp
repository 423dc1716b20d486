// The report file: replaced whole or not at all, and no temporary file left behind when the
// process is ended by a signal while it writes.
#include "core/report_file.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// The steps of a replacement, seen from the test: a hook may act just before a link or a
// rename reaches the system, or just after a link; every sync is noted.
namespace hooks {
std::function<void()> beforeLink, afterLink, beforeRename;
bool renamed = false;
bool folderSyncedAfterRename = false;

void Reset() {
    beforeLink = afterLink = beforeRename = nullptr;
    renamed = folderSyncedAfterRename = false;
}

// A hook runs once: the step it acts on may be tried twice (through /proc without the
// capability).
void RunOnce(std::function<void()>& hook) {
    if (!hook) return;
    const std::function<void()> once = std::move(hook);
    hook = nullptr;
    once();
}

template <class Fn>
Fn Real(const char* name) {
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}
}  // namespace hooks

extern "C" int linkat(int fromDir, const char* from, int toDir, const char* to,
                      int flags) noexcept {
    static const auto real =
        hooks::Real<int (*)(int, const char*, int, const char*, int)>("linkat");
    hooks::RunOnce(hooks::beforeLink);
    const int rc = real(fromDir, from, toDir, to, flags);
    if (rc == 0) hooks::RunOnce(hooks::afterLink);
    return rc;
}

extern "C" int renameat(int fromDir, const char* from, int toDir, const char* to) noexcept {
    static const auto real = hooks::Real<int (*)(int, const char*, int, const char*)>("renameat");
    hooks::RunOnce(hooks::beforeRename);
    const int rc = real(fromDir, from, toDir, to);
    hooks::renamed |= rc == 0;
    return rc;
}

extern "C" int fsync(int fd) {
    static const auto real = hooks::Real<int (*)(int)>("fsync");
    struct stat st {};
    if (hooks::renamed && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode))
        hooks::folderSyncedAfterRename = true;
    return real(fd);
}

namespace sylke {
namespace {

namespace fs = std::filesystem;

class ReportFile : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/sylke-report-file-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        hooks::Reset();
        fs::remove_all(dir_);
    }

    long Entries(const fs::path& folder) const {
        return std::distance(fs::directory_iterator(folder), fs::directory_iterator());
    }

    static std::string Read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Runs `body` in a child process; its end as waitpid reports it.
    template <class F>
    static int InChild(F body) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            body();
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return status;
    }

    fs::path dir_;
};

TEST_F(ReportFile, ReplacesTheTargetAndLeavesNothingElse) {
    const fs::path target = dir_ / "rapport.html";
    std::ofstream(target) << "earlier";
    ASSERT_EQ(ReplaceFileAtomically(target.string(), "<html>new</html>"), 0);
    EXPECT_EQ(Read(target), "<html>new</html>");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);

    EXPECT_EQ(ReplaceFileAtomically((dir_ / "missing" / "r.html").string(), "x"), ENOENT);
    EXPECT_EQ(ReplaceFileAtomically("", "x"), ENOENT);
}

// A run killed while it wrote leaves a temporary file that the next run removes; a file that a
// living writer holds, or that is not one of these, stays.
TEST_F(ReportFile, TheNextRunRemovesLeftoversOfKilledRuns) {
    struct Entry {
        const char* name;
        bool kept;
    };
    const Entry entries[] = {
        {".sylke-tmp-AbC123", false},
        {".sylke-tmp-held01", true},  // locked below, as by a run
                                      // that is writing it
        {".sylke-tmp-AbC12", true},
        {".sylke-tmp-AbC1234", true},
        {".sylke-tmp-AbC-23", true},
        {"rapport.html.AbC123", true},
        {"notes.txt", true},
    };
    for (const Entry& e : entries) std::ofstream(dir_ / e.name) << "half a report";
    fs::create_symlink(dir_ / "notes.txt", dir_ / ".sylke-tmp-Link01");
    fs::create_directory(dir_ / ".sylke-tmp-Fold01");
    const int held = ::open((dir_ / ".sylke-tmp-held01").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    ASSERT_EQ(ReplaceFileAtomically((dir_ / "rapport.html").string(), "new"), 0);
    ::close(held);
    for (const Entry& e : entries) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(fs::exists(dir_ / e.name), e.kept);
    }
    EXPECT_TRUE(fs::is_symlink(dir_ / ".sylke-tmp-Link01"));
    EXPECT_TRUE(fs::is_directory(dir_ / ".sylke-tmp-Fold01"));
    EXPECT_EQ(Read(dir_ / "rapport.html"), "new");
}

// The temporary name is short and of its own: a name of the longest legal length is replaced,
// in any folder given by a relative path too.
TEST_F(ReportFile, LongestLegalNameIsReplaced) {
    const std::string longest(NAME_MAX, 'r');
    for (const fs::path& target : {dir_ / longest, fs::path(longest)}) {
        SCOPED_TRACE(target.string().substr(0, 30));
        const fs::path previous = fs::current_path();
        fs::current_path(dir_);
        std::ofstream(target) << "earlier";
        const int err = ReplaceFileAtomically(target.string(), "new");
        fs::current_path(previous);
        ASSERT_EQ(err, 0) << std::strerror(err);
        EXPECT_EQ(Read(dir_ / longest), "new");
        EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
    }
    EXPECT_EQ(ReplaceFileAtomically((dir_ / (longest + "x")).string(), "x"), ENAMETOOLONG);
}

// Makes every open of an unnamed file fail as on a file system without them (NFS, FAT), for
// this process only.
bool RefuseUnnamedFiles() {
#if defined(__x86_64__)
    constexpr unsigned kUnnamed = 020000000;  // the kernel's own O_TMPFILE bit
    const sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kUnnamed, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{static_cast<unsigned short>(std::size(filter)),
                             const_cast<sock_filter*>(filter)};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
#else
    return false;
#endif
}

// Where the file system has no unnamed files, a named temporary file does the same work.
TEST_F(ReportFile, WithoutUnnamedFilesANamedTemporaryFileServes) {
    const fs::path target = dir_ / "rapport.html";
    std::ofstream(target) << "earlier";
    const int status = InChild([&] {
        if (!RefuseUnnamedFiles()) ::_exit(77);
        const int probe = ::open(dir_.c_str(), O_TMPFILE | O_WRONLY, 0600);
        if (probe >= 0 || errno != EOPNOTSUPP) ::_exit(78);
        ::_exit(ReplaceFileAtomically(target.string(), "new") == 0 ? 0 : 1);
    });
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no seccomp filter here";
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(Read(target), "new");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(ReportFile, TerminatingSignalsRemoveThePendingTemporaryFile) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(::strsignal(signal));
        const fs::path pending = dir_ / "rapport.html.AbC123";
        const fs::path done = dir_ / "rapport.html.XyZ789";
        std::ofstream(pending) << "half a report";
        std::ofstream(done) << "renamed away long ago";
        const int status = InChild([&] {
            RemoveTempFilesOnTermination();
            { PendingTempFile finished(done.c_str()); }
            PendingTempFile writing(pending.c_str());
            std::raise(signal);
        });
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), signal);
        EXPECT_FALSE(fs::exists(pending));
        EXPECT_TRUE(fs::exists(done));  // no longer pending: not the handler's to remove
        fs::remove(done);
    }
}

TEST_F(ReportFile, MorePendingFilesThanPlacesStaysSafe) {
    std::vector<fs::path> paths;
    for (int i = 0; i < 12; ++i) {
        paths.push_back(dir_ / ("t" + std::to_string(i)));
        std::ofstream(paths.back()) << i;
    }
    const std::string tooLong = (dir_ / std::string(5000, 'x')).string();
    const int status = InChild([&] {
        RemoveTempFilesOnTermination();
        std::vector<std::unique_ptr<PendingTempFile>> pending;
        pending.push_back(std::make_unique<PendingTempFile>(tooLong.c_str()));
        for (const fs::path& path : paths)
            pending.push_back(std::make_unique<PendingTempFile>(path.c_str()));
        std::raise(SIGTERM);
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    int removed = 0;
    for (const fs::path& path : paths) removed += !fs::exists(path);
    EXPECT_EQ(removed, 8);  // the places there are; the others are simply not known
}

// The report's folder may be writable by a group: someone of it can move the folder away and
// put a link to another one in its place between two steps. Every step works in the folder
// opened first, so the report lands there and nothing is written elsewhere.
TEST_F(ReportFile, AFolderSwappedBetweenTheStepsChangesNothing) {
    const fs::path shared = dir_ / "partage";
    const fs::path moved = dir_ / "deplace";
    const fs::path elsewhere = dir_ / "ailleurs";
    const auto swap = [&] {
        fs::rename(shared, moved);
        fs::create_directory_symlink(elsewhere, shared);
    };
    const struct {
        const char* name;
        std::function<void()>& hook;
    } cases[] = {{"before the link", hooks::beforeLink},
                 {"before the rename", hooks::beforeRename}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const fs::path& p : {shared, moved, elsewhere}) fs::remove_all(p);
        fs::create_directory(shared);
        fs::create_directory(elsewhere);
        std::ofstream(shared / "rapport.html") << "earlier";
        c.hook = swap;
        ASSERT_EQ(ReplaceFileAtomically((shared / "rapport.html").string(), "new"), 0);
        EXPECT_EQ(Read(moved / "rapport.html"), "new");
        EXPECT_EQ(Entries(moved), 1);
        EXPECT_EQ(Entries(elsewhere), 0);
        hooks::Reset();
    }
}

// A link planted at the report's name is replaced by the report; the file it named is left as
// it was.
TEST_F(ReportFile, ALinkAtTheNameIsReplacedNeverWrittenThrough) {
    const fs::path victim = dir_ / "victime";
    std::ofstream(victim) << "precious";
    fs::create_symlink(victim, dir_ / "rapport.html");
    ASSERT_EQ(ReplaceFileAtomically((dir_ / "rapport.html").string(), "new"), 0);
    EXPECT_FALSE(fs::is_symlink(dir_ / "rapport.html"));
    EXPECT_EQ(Read(dir_ / "rapport.html"), "new");
    EXPECT_EQ(Read(victim), "precious");
}

// The rename is made durable: the folder is synced after it, or a power cut may bring back the
// earlier file, or leave the temporary name.
TEST_F(ReportFile, TheFolderIsSyncedAfterTheRename) {
    ASSERT_EQ(ReplaceFileAtomically((dir_ / "rapport.html").string(), "new"), 0);
    EXPECT_TRUE(hooks::renamed);
    EXPECT_TRUE(hooks::folderSyncedAfterRename);
}

// A terminating signal that comes just as the temporary name appears is handled once that name
// is known: the name goes with the process, the earlier report stays.
TEST_F(ReportFile, ASignalJustAfterTheLinkRemovesTheTemporaryName) {
    const fs::path target = dir_ / "rapport.html";
    std::ofstream(target) << "earlier";
    const int status = InChild([&] {
        RemoveTempFilesOnTermination();
        hooks::afterLink = [] { std::raise(SIGTERM); };
        ReplaceFileAtomically(target.string(), "new");
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(Read(target), "earlier");
    EXPECT_EQ(Entries(dir_), 1);
}

// Where a watcher thread takes the signals and ends the process itself, it removes a name that
// a writer is making at that very moment too.
TEST_F(ReportFile, AWatcherThatEndsTheProcessRemovesANameBeingMade) {
    const fs::path target = dir_ / "rapport.html";
    std::ofstream(target) << "earlier";
    const int status = InChild([&] {
        std::atomic<bool> linked{false};
        hooks::afterLink = [&] {
            linked = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        };
        std::thread writer([&] { ReplaceFileAtomically(target.string(), "new"); });
        while (!linked) std::this_thread::yield();
        RemovePendingTempFiles();
        ::_exit(3);
    });
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 3);
    // The writer may have renamed it first: whole either way, and nothing else left.
    const std::string now = Read(target);
    EXPECT_TRUE(now == "earlier" || now == "new") << now;
    EXPECT_EQ(Entries(dir_), 1);
}

}  // namespace
}  // namespace sylke
