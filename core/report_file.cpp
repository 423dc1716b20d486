#include "core/report_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>

#include "core/unique_fd.h"

namespace sylke {

namespace {

// A signal handler may read a slot only once it is Ready, and it must not allocate: the names
// live in fixed storage.
enum SlotState : int { kFree, kFilling, kReady };
struct Slot {
    std::atomic<int> state{kFree};
    int dirFd = AT_FDCWD;
    std::array<char, 4096> name{};
};
std::array<Slot, 8> g_slots;
static_assert(std::atomic<int>::is_always_lock_free);

void EndAsTheSignalWould(int signal) {
    RemovePendingTempFiles();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

constexpr std::array kTerminatingSignals{SIGTERM, SIGINT, SIGHUP};

// Temporary names being made and noted right now, by any thread.
std::atomic<int> g_naming{0};

// The terminating signals wait, in this thread, while a temporary name is made and noted: a
// handler then finds every such name it could find on disk. A watcher thread that takes the
// signals instead waits for the names being made (RemovePendingTempFiles) before it removes
// them and ends the process.
class NamingWindow {
  public:
    NamingWindow() noexcept {
        sigset_t set;
        sigemptyset(&set);
        for (const int signal : kTerminatingSignals) sigaddset(&set, signal);
        ::pthread_sigmask(SIG_BLOCK, &set, &before_);
        g_naming.fetch_add(1);
    }
    NamingWindow(const NamingWindow&) = delete;
    NamingWindow& operator=(const NamingWindow&) = delete;
    ~NamingWindow() {
        g_naming.fetch_sub(1);
        ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    }

  private:
    sigset_t before_{};
};

}  // namespace

void PendingTempFile::Track(int dirFd, const char* name) noexcept {
    if (slot_ >= 0) return;
    const std::size_t length = std::strlen(name);
    for (int i = 0; i < static_cast<int>(g_slots.size()); ++i) {
        Slot& slot = g_slots[static_cast<std::size_t>(i)];
        int expected = kFree;
        if (length >= slot.name.size() || !slot.state.compare_exchange_strong(expected, kFilling))
            continue;
        slot.dirFd = dirFd;
        std::memcpy(slot.name.data(), name, length + 1);
        slot.state.store(kReady);
        slot_ = i;
        return;
    }
}

PendingTempFile::~PendingTempFile() {
    if (slot_ >= 0) g_slots[static_cast<std::size_t>(slot_)].state.store(kFree);
}

void RemovePendingTempFiles() noexcept {
    // A name made in another thread at this moment is noted within microseconds; a file
    // system that holds the call longer is not waited for.
    for (int waited = 0; waited < 200 && g_naming.load() > 0; ++waited) {
        const timespec millisecond{0, 1'000'000};
        ::nanosleep(&millisecond, nullptr);
    }
    for (Slot& slot : g_slots)
        if (slot.state.load() == kReady) ::unlinkat(slot.dirFd, slot.name.data(), 0);
}

void RemoveTempFilesOnTermination() {
    struct sigaction action {};
    action.sa_handler = EndAsTheSignalWould;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    for (const int signal : kTerminatingSignals) ::sigaction(signal, &action, nullptr);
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

std::string NameIn(const std::string& name) {
    const std::size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

bool IsTempName(std::string_view name) {
    if (!name.starts_with(kTempPrefix) || name.size() != kTempPrefix.size() + kTempSuffixLength)
        return false;
    return name.substr(kTempPrefix.size()).find_first_not_of(kTempAlphabet) ==
           std::string_view::npos;
}

std::string RandomTempName() {
    std::array<unsigned char, kTempSuffixLength> random{};
    if (::getrandom(random.data(), random.size(), 0) != static_cast<ssize_t>(random.size())) {
        // Unguessable is not needed, only distinct: the link that finds the name taken retries.
        const auto seed =
            static_cast<unsigned>(::getpid()) ^ static_cast<unsigned>(std::time(nullptr));
        for (std::size_t i = 0; i < random.size(); ++i)
            random[i] = static_cast<unsigned char>(seed >> (i * 5));
    }
    std::string name(kTempPrefix);
    for (const unsigned char byte : random) name += kTempAlphabet[byte % kTempAlphabet.size()];
    return name;
}

// The folder that holds the file, open for the whole replacement. Read access lets it be
// synced; a folder that may be written but not read is still used, unsynced.
UniqueFd OpenFolderOnce(const std::string& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid() && errno == EACCES)
        fd = UniqueFd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    return fd;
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

// Gives the unnamed file `fd` a temporary name in the folder `dirFd`, noted in `pending`
// before any signal can be handled; the errno of the failure, or 0.
int LinkUnnamed(int fd, int dirFd, std::string& linked, PendingTempFile& pending) {
    const std::string viaProc = "/proc/self/fd/" + std::to_string(fd);
    for (int tries = 0; tries < 100; ++tries) {
        linked = RandomTempName();
        const NamingWindow naming;
        // AT_EMPTY_PATH needs CAP_DAC_READ_SEARCH; /proc's view of the descriptor does not.
        int rc = ::linkat(fd, "", dirFd, linked.c_str(), AT_EMPTY_PATH);
        if (rc != 0 && errno != EEXIST)
            rc = ::linkat(AT_FDCWD, viaProc.c_str(), dirFd, linked.c_str(), AT_SYMLINK_FOLLOW);
        if (rc == 0) {
            pending.Track(dirFd, linked.c_str());
            return 0;
        }
        if (errno != EEXIST) return errno;
    }
    return EEXIST;
}

// The tail shared by both ways: the temporary name `temp` replaces the target, or goes. Then
// the folder is synced: until then a power cut may undo the rename, or keep the temporary
// name.
int RenameOver(int dirFd, const std::string& temp, const std::string& name) {
    if (::renameat(dirFd, temp.c_str(), dirFd, name.c_str()) != 0) {
        const int err = errno;
        ::unlinkat(dirFd, temp.c_str(), 0);
        return err;
    }
    // EBADF: a folder open only for its path; EINVAL: a file system that syncs nothing.
    if (::fsync(dirFd) != 0 && errno != EBADF && errno != EINVAL) return errno;
    return 0;
}

// The way where the file system takes unnamed files: a run killed while it writes leaves
// nothing behind. -1 when this file system refuses them.
int ReplaceThroughUnnamedFile(int dirFd, const std::string& name, std::string_view text,
                              const ReplacementAttributes& attributes) {
    UniqueFd fd(::openat(dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
        // EISDIR: a kernel without O_TMPFILE; EOPNOTSUPP: a file system without it.
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return -1;
        return errno;
    }
    // Held until the rename: a later run's clean-up leaves a file alone while its writer lives.
    ::flock(fd.get(), LOCK_EX);
    if (const int err = Fill(fd.get(), text, attributes); err != 0) return err;
    std::string temp;
    PendingTempFile pending;
    if (const int err = LinkUnnamed(fd.get(), dirFd, temp, pending); err != 0) {
        // Neither the capability nor /proc: the named way, which needs neither.
        if (err == ENOENT || err == EPERM || err == EACCES) return -1;
        return err;
    }
    return RenameOver(dirFd, temp, name);
}

// A new temporary file in `dirFd`, never through a link, noted in `pending` before any signal
// can be handled.
UniqueFd CreateNamed(int dirFd, std::string& temp, PendingTempFile& pending) {
    for (int tries = 0; tries < 100; ++tries) {
        temp = RandomTempName();
        const NamingWindow naming;
        UniqueFd fd(::openat(dirFd, temp.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.valid()) {
            pending.Track(dirFd, temp.c_str());
            return fd;
        }
        if (errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return UniqueFd();
}

// The way for file systems without unnamed files: a named temporary file, removed on failure,
// on a terminating signal, and by the next run when the process was killed.
int ReplaceThroughNamedFile(int dirFd, const std::string& name, std::string_view text,
                            const ReplacementAttributes& attributes) {
    std::string temp;
    PendingTempFile pending;
    const UniqueFd fd = CreateNamed(dirFd, temp, pending);
    if (!fd.valid()) return errno;
    ::flock(fd.get(), LOCK_EX);
    if (const int err = Fill(fd.get(), text, attributes); err != 0) {
        ::unlinkat(dirFd, temp.c_str(), 0);
        return err;
    }
    return RenameOver(dirFd, temp, name);
}

// The leftovers of killed runs in the open folder `dirFd`.
void RemoveTempLeftovers(int dirFd) {
    const int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) return;
    // Owns listFd from here on, or closes it when it cannot.
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listFd), ::closedir);
    if (!dir) {
        ::close(listFd);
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

}  // namespace

void RemoveTempLeftovers(const std::string& folder) {
    const UniqueFd dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) RemoveTempLeftovers(dir.get());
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
    const std::string base = NameIn(name);
    if (base.empty()) return EISDIR;
    if (base.size() > NAME_MAX) return ENAMETOOLONG;
    const UniqueFd folder = OpenFolderOnce(FolderOf(name));
    if (!folder.valid()) return errno;
    RemoveTempLeftovers(folder.get());
    const int err = ReplaceThroughUnnamedFile(folder.get(), base, text, attributes);
    return err >= 0 ? err : ReplaceThroughNamedFile(folder.get(), base, text, attributes);
}

}  // namespace sylke
