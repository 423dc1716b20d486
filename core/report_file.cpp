#include "core/report_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>

#include "core/unique_fd.h"

namespace sylke {

namespace {

// A signal handler may read a slot only once it is Ready, and it must not allocate: the paths
// live in fixed storage.
enum SlotState : int { kFree, kFilling, kReady };
struct Slot {
    std::atomic<int> state{kFree};
    std::array<char, 4096> path{};
};
std::array<Slot, 8> g_slots;
static_assert(std::atomic<int>::is_always_lock_free);

void EndAsTheSignalWould(int signal) {
    RemovePendingTempFiles();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace

void PendingTempFile::Track(const char* path) noexcept {
    if (slot_ >= 0) return;
    const std::size_t length = std::strlen(path);
    for (int i = 0; i < static_cast<int>(g_slots.size()); ++i) {
        Slot& slot = g_slots[static_cast<std::size_t>(i)];
        int expected = kFree;
        if (length >= slot.path.size() || !slot.state.compare_exchange_strong(expected, kFilling))
            continue;
        std::memcpy(slot.path.data(), path, length + 1);
        slot.state.store(kReady);
        slot_ = i;
        return;
    }
}

PendingTempFile::~PendingTempFile() {
    if (slot_ >= 0) g_slots[static_cast<std::size_t>(slot_)].state.store(kFree);
}

void RemovePendingTempFiles() noexcept {
    for (Slot& slot : g_slots)
        if (slot.state.load() == kReady) ::unlink(slot.path.data());
}

void RemoveTempFilesOnTermination() {
    struct sigaction action {};
    action.sa_handler = EndAsTheSignalWould;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

namespace {

// Every temporary name: short, so that any legal report name can be replaced, and fixed, so
// that a later run knows a leftover of its own.
constexpr std::string_view kTempPrefix = ".sylke-tmp-";
constexpr std::size_t kTempSuffixLength = 6;
constexpr std::string_view kTempAlphabet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

std::string FolderOf(const std::string& name) {
    const std::size_t slash = name.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : name.substr(0, slash);
}

bool IsTempName(std::string_view name) {
    if (!name.starts_with(kTempPrefix) || name.size() != kTempPrefix.size() + kTempSuffixLength)
        return false;
    return name.substr(kTempPrefix.size()).find_first_not_of(kTempAlphabet) ==
           std::string_view::npos;
}

std::string RandomTempName(const std::string& folder) {
    std::array<unsigned char, kTempSuffixLength> random{};
    if (::getrandom(random.data(), random.size(), 0) != static_cast<ssize_t>(random.size())) {
        // Unguessable is not needed, only distinct: the link that finds the name taken retries.
        const auto seed =
            static_cast<unsigned>(::getpid()) ^ static_cast<unsigned>(std::time(nullptr));
        for (std::size_t i = 0; i < random.size(); ++i)
            random[i] = static_cast<unsigned char>(seed >> (i * 5));
    }
    std::string name = folder + "/" + std::string(kTempPrefix);
    for (const unsigned char byte : random) name += kTempAlphabet[byte % kTempAlphabet.size()];
    return name;
}

// Owner, permissions and text of the new file; the errno of the step that failed, or 0.
int Fill(int fd, std::string_view text, const ReplacementAttributes& attributes) {
    if (attributes.owner) {
        // Kept where the system allows it; elsewhere the file stays the writer's.
        [[maybe_unused]] const int owned = ::fchown(fd, *attributes.owner, attributes.group);
    }
    // A temporary file is made private; a report is as readable as any file the user creates.
    if (::fchmod(fd, attributes.mode.value_or(0666 & ~CurrentUmask())) != 0) return errno;
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return ::fsync(fd) == 0 ? 0 : errno;
}

// Gives the unnamed file `fd` a temporary name in `folder`; the errno of the failure, or 0.
int LinkUnnamed(int fd, const std::string& folder, std::string& linked) {
    const std::string viaProc = "/proc/self/fd/" + std::to_string(fd);
    for (int tries = 0; tries < 100; ++tries) {
        linked = RandomTempName(folder);
        // AT_EMPTY_PATH needs CAP_DAC_READ_SEARCH; /proc's view of the descriptor does not.
        int rc = ::linkat(fd, "", AT_FDCWD, linked.c_str(), AT_EMPTY_PATH);
        if (rc != 0 && errno != EEXIST)
            rc = ::linkat(AT_FDCWD, viaProc.c_str(), AT_FDCWD, linked.c_str(), AT_SYMLINK_FOLLOW);
        if (rc == 0) return 0;
        if (errno != EEXIST) return errno;
    }
    return EEXIST;
}

// The tail shared by both ways: the temporary name `temp` replaces the target, or goes.
int RenameOver(const std::string& temp, const std::string& name) {
    if (::rename(temp.c_str(), name.c_str()) == 0) return 0;
    const int err = errno;
    ::unlink(temp.c_str());
    return err;
}

// The way where the file system takes unnamed files: a run killed while it writes leaves
// nothing behind. -1 when this file system refuses them.
int ReplaceThroughUnnamedFile(const std::string& name, const std::string& folder,
                              std::string_view text, const ReplacementAttributes& attributes) {
    UniqueFd fd(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
        // EISDIR: a kernel without O_TMPFILE; EOPNOTSUPP: a file system without it.
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return -1;
        return errno;
    }
    // Held until the rename: a later run's clean-up leaves a file alone while its writer lives.
    ::flock(fd.get(), LOCK_EX);
    if (const int err = Fill(fd.get(), text, attributes); err != 0) return err;
    std::string temp;
    if (const int err = LinkUnnamed(fd.get(), folder, temp); err != 0) {
        // Neither the capability nor /proc: the named way, which needs neither.
        if (err == ENOENT || err == EPERM || err == EACCES) return -1;
        return err;
    }
    const PendingTempFile pending(temp.c_str());
    return RenameOver(temp, name);
}

// The way for file systems without unnamed files: a named temporary file, removed on failure,
// on a terminating signal, and by the next run when the process was killed.
int ReplaceThroughNamedFile(const std::string& name, const std::string& folder,
                            std::string_view text, const ReplacementAttributes& attributes) {
    std::string temp =
        folder + "/" + std::string(kTempPrefix) + std::string(kTempSuffixLength, 'X');
    UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.get() < 0) return errno;
    const PendingTempFile pending(temp.c_str());
    ::flock(fd.get(), LOCK_EX);
    if (const int err = Fill(fd.get(), text, attributes); err != 0) {
        ::unlink(temp.c_str());
        return err;
    }
    return RenameOver(temp, name);
}

}  // namespace

void RemoveTempLeftovers(const std::string& folder) {
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return;
    // Owns dirFd from here on, or closes it when it cannot.
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(dirFd), ::closedir);
    if (!dir) {
        ::close(dirFd);
        return;
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        if (!IsTempName(entry->d_name)) continue;
        const UniqueFd file(::openat(dirFd, entry->d_name,
                                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat st {};
        if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::geteuid())
            continue;
        // Locked: a run that is writing it now.
        if (::flock(file.get(), LOCK_EX | LOCK_NB) == 0) ::unlinkat(dirFd, entry->d_name, 0);
    }
}

mode_t CurrentUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    return 022;
}

int ReplaceFileAtomically(const std::string& name, std::string_view text) {
    return ReplaceFileAtomically(name, text, {});
}

int ReplaceFileAtomically(const std::string& name, std::string_view text,
                          const ReplacementAttributes& attributes) {
    if (name.empty()) return ENOENT;
    const std::string folder = FolderOf(name);
    RemoveTempLeftovers(folder);
    const int err = ReplaceThroughUnnamedFile(name, folder, text, attributes);
    return err >= 0 ? err : ReplaceThroughNamedFile(name, folder, text, attributes);
}

}  // namespace sylke
