// The report file: replaced whole or not at all, and no temporary file left behind when the
// process is ended by a signal while it writes.
#include "core/report_file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>
#include <cstring>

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
    void TearDown() override { fs::remove_all(dir_); }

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
        {".sylke-tmp-held01", true},  // locked below, as by a run that is writing it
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
        for (const fs::path& path : paths) pending.push_back(std::make_unique<PendingTempFile>(path.c_str()));
        std::raise(SIGTERM);
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    int removed = 0;
    for (const fs::path& path : paths) removed += !fs::exists(path);
    EXPECT_EQ(removed, 8);  // the places there are; the others are simply not known
}

}  // namespace
}  // namespace sylke
