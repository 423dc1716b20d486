#include "core/report_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <string>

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
    struct sigaction action{};
    action.sa_handler = EndAsTheSignalWould;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

namespace {

class TempFile {
public:
    explicit TempFile(std::string pattern) : path_(std::move(pattern)) {
        fd_ = ::mkostemp(path_.data(), O_CLOEXEC);
        created_ = fd_ >= 0;
        if (created_) pending_.Track(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (fd_ >= 0) ::close(fd_);
        if (created_ && !kept_) ::unlink(path_.c_str());
    }
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    // Closes the descriptor; returns the close's errno or 0.
    int Close() {
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc == 0 ? 0 : errno;
    }
    void Keep() { kept_ = true; }

private:
    std::string path_;
    int fd_ = -1;
    bool created_ = false;
    bool kept_ = false;
    // Destroyed after the file is gone: a signal until then still finds it.
    PendingTempFile pending_;
};

}  // namespace

mode_t CurrentUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    return 022;
}

int ReplaceFileAtomically(const std::string& name, std::string_view text) {
    return ReplaceFileAtomically(name, text, {});
}

int ReplaceFileAtomically(const std::string& name, std::string_view text,
                          const ReplacementAttributes& attributes) {
    if (name.empty()) return ENOENT;
    TempFile temp(name + ".XXXXXX");
    if (temp.fd() < 0) return errno;

    // mkstemp makes the file private; a report is as readable as any file the user creates.
    if (attributes.owner)
        [[maybe_unused]] const int owned = ::fchown(temp.fd(), *attributes.owner, attributes.group);
    if (::fchmod(temp.fd(), attributes.mode.value_or(0666 & ~CurrentUmask())) != 0) return errno;

    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(temp.fd(), text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(temp.fd()) != 0) return errno;
    if (const int err = temp.Close(); err != 0) return err;
    if (::rename(temp.path().c_str(), name.c_str()) != 0) return errno;
    temp.Keep();
    return 0;
}

}  // namespace sylke
