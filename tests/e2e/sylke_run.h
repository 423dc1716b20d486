#pragma once
// The built program run as cron would run it: in a temporary folder holding a sylke.ini, with
// no display unless one is asked for, its standard output and error kept.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sylke::test {

namespace fs = std::filesystem;

inline std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteAll(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A file of `size` bytes (holes: no disk used), its folders made on the way.
inline void MakeFile(const fs::path& path, off_t size) {
    fs::create_directories(path.parent_path());
    std::ofstream(path).close();
    fs::resize_file(path, static_cast<std::uintmax_t>(size));
}

// Lines of `text` that begin with `prefix`.
inline std::vector<std::string> LinesStartingWith(const std::string& text,
                                                  const std::string& prefix) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        if (line.rfind(prefix, 0) == 0) lines.push_back(line);
        at = end + 1;
    }
    return lines;
}

struct RunOptions {
    std::vector<std::string> args{"-auto"};
    std::map<std::string, std::string> env;  // set after DISPLAY and the like are removed
    std::optional<uid_t> uid;                // run as this user (and group), with no groups
    std::optional<rlim_t> processLimit;      // RLIMIT_NPROC of that user
    std::optional<rlim_t> fileSizeLimit;     // writes past it fail (SIGXFSZ left as is)
    bool deadPipes = false;                  // stdout and stderr: pipes nobody reads
    std::optional<rlim_t> memoryLimit;       // RLIMIT_AS: allocations past it fail
    std::optional<unsigned> timeLimit;       // seconds, then SIGALRM ends a run that hangs
    std::vector<std::string> wrapper;        // a program that runs sylke, e.g. strace

    RunOptions Args(std::vector<std::string> a) const {
        return With([&](RunOptions& o) { o.args = std::move(a); });
    }
    RunOptions Env(const std::string& name, const std::string& value) const {
        return With([&](RunOptions& o) { o.env[name] = value; });
    }
    RunOptions As(uid_t user) const {
        return With([&](RunOptions& o) { o.uid = user; });
    }
    RunOptions ProcessLimit(rlim_t n) const {
        return With([&](RunOptions& o) { o.processLimit = n; });
    }
    RunOptions FileSizeLimit(rlim_t n) const {
        return With([&](RunOptions& o) { o.fileSizeLimit = n; });
    }
    RunOptions DeadPipes() const {
        return With([](RunOptions& o) { o.deadPipes = true; });
    }
    RunOptions MemoryLimit(rlim_t bytes) const {
        return With([&](RunOptions& o) { o.memoryLimit = bytes; });
    }
    RunOptions TimeLimit(unsigned seconds) const {
        return With([&](RunOptions& o) { o.timeLimit = seconds; });
    }
    RunOptions Under(std::vector<std::string> w) const {
        return With([&](RunOptions& o) { o.wrapper = std::move(w); });
    }

  private:
    template <class F>
    RunOptions With(F change) const {
        RunOptions copy = *this;
        change(copy);
        return copy;
    }
};

struct RunResult {
    int status = -1;  // exit status, or -1 when ended by a signal
    int signal = 0;
    std::string out;
    std::string err;
};

// Whether `options` can be carried out by this process: only root becomes another user.
inline bool CanRunAs(const RunOptions& options) {
    return !options.uid || ::geteuid() == 0 || ::geteuid() == *options.uid;
}

// The built program copied into a folder every user may enter, once per test process, for
// runs as another user: the build tree may lie where that user cannot reach it (a clone in
// root's home folder, mode 700).
class ProgramCopy {
  public:
    static const std::string& Path() {
        static const ProgramCopy copy;
        return copy.path_;
    }
    ProgramCopy(const ProgramCopy&) = delete;
    ProgramCopy& operator=(const ProgramCopy&) = delete;

  private:
    ProgramCopy() {
        char pattern[] = "/tmp/sylke-program-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("no folder for the program");
        dir_ = pattern;
        const fs::perms everyone = fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec;
        fs::permissions(dir_, everyone);
        path_ = (dir_ / "sylke").string();
        fs::copy_file(SYLKE_BINARY, path_);
        fs::permissions(path_, everyone);
    }
    ~ProgramCopy() {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    fs::path dir_;
    std::string path_;
};

inline RunResult RunSylke(const fs::path& dir, const RunOptions& options = {}) {
    // Chosen before the fork: the copy is made at most once, by the test process.
    const std::string program = options.uid && ::geteuid() != *options.uid
                                    ? ProgramCopy::Path()
                                    : std::string(SYLKE_BINARY);
    const fs::path outPath = dir / ".stdout";
    const fs::path errPath = dir / ".stderr";
    int dead[2] = {-1, -1};
    if (options.deadPipes && ::pipe(dead) != 0) throw std::runtime_error("no pipe");
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        if (options.deadPipes) {
            ::close(dead[0]);
            ::dup2(dead[1], STDOUT_FILENO);
            ::dup2(dead[1], STDERR_FILENO);
        } else {
            ::dup2(::open(outPath.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644), STDOUT_FILENO);
            ::dup2(::open(errPath.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644), STDERR_FILENO);
        }
        ::signal(SIGPIPE, SIG_DFL);
        ::signal(SIGXFSZ, SIG_DFL);
        if (options.fileSizeLimit) {
            const rlimit lim{*options.fileSizeLimit, *options.fileSizeLimit};
            ::setrlimit(RLIMIT_FSIZE, &lim);
        }
        if (options.memoryLimit) {
            const rlimit lim{*options.memoryLimit, *options.memoryLimit};
            ::setrlimit(RLIMIT_AS, &lim);
        }
        // An alarm outlives exec: a run that hangs ends by SIGALRM, which the result shows.
        if (options.timeLimit) ::alarm(*options.timeLimit);
        if (options.processLimit) {
            const rlimit lim{*options.processLimit, *options.processLimit};
            ::setrlimit(RLIMIT_NPROC, &lim);
        }
        if (options.uid && ::geteuid() != *options.uid) {
            if (::setgroups(0, nullptr) != 0 ||
                ::setresgid(*options.uid, *options.uid, *options.uid) != 0 ||
                ::setresuid(*options.uid, *options.uid, *options.uid) != 0)
                ::_exit(125);
        }
        for (const char* name :
             {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"})
            ::unsetenv(name);
        for (const auto& [name, value] : options.env) ::setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> argv;
        for (const std::string& arg : options.wrapper)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& arg : options.args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        if (options.wrapper.empty())
            ::execv(program.c_str(), argv.data());
        else
            ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    if (options.deadPipes) {
        // Gone before the program writes a byte.
        ::close(dead[0]);
        ::close(dead[1]);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    RunResult result;
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    if (!options.deadPipes) {
        result.out = ReadAll(outPath);
        result.err = ReadAll(errPath);
        fs::remove(outPath);
        fs::remove(errPath);
    }
    return result;
}

// A temporary folder that an unprivileged user may read, enter and write.
class TempFolder {
  public:
    TempFolder() {
        char pattern[] = "/tmp/sylke-e2e-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("no temporary folder");
        path_ = pattern;
        fs::permissions(path_, fs::perms::all);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder() {
        // rm walks trees deeper than any path the library can name.
        const std::string command =
            "chmod -R u+rwx '" + path_.string() + "' 2>/dev/null; rm -rf '" + path_.string() + "'";
        if (std::system(command.c_str()) != 0) fs::remove_all(path_);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// A real X server for the cases that need a display, on a display number of its own choice.
class XServer {
  public:
    XServer() {
        int ends[2];
        if (::pipe(ends) != 0) throw std::runtime_error("no pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ends[0]);
            const int quiet = ::open("/dev/null", O_WRONLY);
            ::dup2(quiet, STDERR_FILENO);
            const std::string fd = std::to_string(ends[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
                     "1024x768x24", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(ends[1]);
        std::string number;
        char c = 0;
        pollfd entry{ends[0], POLLIN, 0};
        while (::poll(&entry, 1, 15000) > 0 && ::read(ends[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(ends[0]);
        if (number.empty()) throw std::runtime_error("Xvfb did not start");
        display_ = ":" + number;
    }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
    ~XServer() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    const std::string& display() const { return display_; }

  private:
    pid_t pid_ = -1;
    std::string display_;
};

// openbox managing `display`, for what only a window manager does (a close box, Alt+F4).
class WindowManager {
  public:
    explicit WindowManager(const std::string& display) : display_(display) {
        pid_ = ::fork();
        if (pid_ == 0) {
            const int quiet = ::open("/dev/null", O_WRONLY);
            ::dup2(quiet, STDOUT_FILENO);
            ::dup2(quiet, STDERR_FILENO);
            ::setenv("DISPLAY", display.c_str(), 1);
            ::execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Up once it has claimed the root window; a loaded machine may take seconds.
        const std::string probe =
            "DISPLAY=" + display +
            " xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'";
        for (int tries = 0; tries < 600 && !up_; ++tries) {
            up_ = std::system(probe.c_str()) == 0;
            if (!up_) ::usleep(50000);
        }
    }
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;
    ~WindowManager() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    bool Up() const { return up_; }

  private:
    std::string display_;
    pid_t pid_ = -1;
    bool up_ = false;
};

}  // namespace sylke::test
