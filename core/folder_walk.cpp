/*
 * Sums the apparent sizes of every file below one folder. Each folder is listed with getdents64,
 * and each subfolder is opened relative to its parent's descriptor. WalkPath or WalkChild opens
 * the first folder and sets path_, and WalkOpened seeds descent_ with that folder's identity.
 * WalkFolder then calls Descend for each subfolder, and Descend recurses into WalkFolder one depth
 * deeper. Descend appends a name to path_ and an identity to descent_ before going down and trims
 * both after, so the two always describe the chain from the first folder to the current one.
 */
#include "core/folder_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "core/text.h"
#include "core/walk_syscalls.h"

namespace sylke {

namespace {

// The opener every walk calls. SetOpenFolderFn swaps it atomically and hands back the previous
// one, so the caller can restore it later.
std::atomic<OpenFolderFn> g_openFolder{&OpenFolderReal};

// Every level of a descent holds one descriptor; deep trees need more than the usual
// soft limit of 1024, so take what the hard limit allows, once.
void RaiseDescriptorLimit() {
    // call_once raises the limit once per process, however many walkers are built. A failing
    // getrlimit or setrlimit leaves the limit as it was.
    static std::once_flag once;
    std::call_once(once, [] {
        rlimit lim{};
        if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
            lim.rlim_cur = lim.rlim_max;
            setrlimit(RLIMIT_NOFILE, &lim);
        }
    });
}

// Owns one descriptor and closes it when it leaves scope, so every early return in WalkOpened and
// Descend releases it. A negative value is never closed, and copying is forbidden so the
// descriptor cannot be closed twice.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

bool IsDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace

// O_DIRECTORY makes the open fail with ENOTDIR on anything but a folder. O_NOFOLLOW makes a link
// fail with ELOOP, which Descend skips quietly when not following.
int OpenFolderReal(int dirFd, const char* name, bool follow) {
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY;
    if (!follow) flags |= O_NOFOLLOW;
    return ::openat(dirFd, name, flags);
}

OpenFolderFn SetOpenFolderFn(OpenFolderFn fn) { return g_openFolder.exchange(fn); }

FolderWalker::FolderWalker(WalkObserver& observer, bool showMessages, std::stop_token stop)
    : observer_(observer), showMessages_(showMessages), stop_(std::move(stop)) {
    RaiseDescriptorLimit();
}

FolderWalker::~FolderWalker() = default;

std::int64_t FolderWalker::WalkPath(std::string_view path) {
    path_.assign(path);
    // Every path_ ends with "/". For example, "/data" becomes "/data/", and shown 5 then names
    // "/data".
    if (path_.empty() || path_.back() != '/') path_ += '/';
    // The folder itself is named without its trailing "/" (the root "/" stays "/").
    const std::size_t shown = path_.size() > 1 ? path_.size() - 1 : path_.size();
    const int fd = g_openFolder.load(std::memory_order_relaxed)(AT_FDCWD, path_.c_str(), true);
    if (fd < 0) {
        Unreadable(std::string_view(path_).substr(0, shown), errno);
        return 0;
    }
    return WalkOpened(fd);
}

std::int64_t FolderWalker::WalkChild(int parentFd, const char* name, std::string_view parentPath) {
    path_.assign(parentPath);
    if (path_.empty() || path_.back() != '/') path_ += '/';
    // nameEnd is where the child's name ends, so path_ can be cut back to parent plus name after
    // the walk. A child missing with ENOENT is not reported.
    const std::size_t nameEnd = path_.size() + std::strlen(name);
    path_ += name;
    const int fd = g_openFolder.load(std::memory_order_relaxed)(parentFd, name, true);
    if (fd < 0) {
        const int err = errno;
        if (err != ENOENT) Unreadable(path_, err);
        return 0;
    }
    path_ += '/';
    const std::int64_t total = WalkOpened(fd);
    path_.resize(nameEnd);
    return total;
}

std::int64_t FolderWalker::WalkOpened(int fd) {
    // Takes ownership of fd. descent_ restarts with this folder's identity, so a link leading back
    // to it is never entered. path_ must end with "/", which the error path drops.
    Fd dir(fd);
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        Unreadable(std::string_view(path_).substr(0, path_.size() - 1), errno);
        return 0;
    }
    descent_.clear();
    descent_.push_back({st.st_dev, st.st_ino});
    return WalkFolder(fd, 0);
}

void FolderWalker::Unreadable(std::string_view path, int err) {
    observer_.FolderUnreadable(path, err);
    if (showMessages_)
        observer_.ShowMessage("Repertoire inexistant !", ErrorCaptionWithItem(325, path),
                              MessageIcon::Error);
}

// Buffers are made lazily, one per depth, and kept for the walker's life. A folder at depth d goes
// on parsing buffer d while its subfolders fill buffer d+1 and deeper, so reuse never overwrites a
// listing still being read. Depth 63 gets 32 KiB and depth 64 gets 2 KiB.
char* FolderWalker::BufferFor(std::size_t depth, std::size_t& size) {
    // Wide buffers near the top, where folders are large and few; small ones deep down,
    // so that a very deep tree stays cheap.
    auto sizeAt = [](std::size_t d) -> std::size_t { return d < 64 ? 32 * 1024 : 2 * 1024; };
    while (buffers_.size() <= depth)
        buffers_.push_back(std::make_unique<char[]>(sizeAt(buffers_.size())));
    size = sizeAt(depth);
    return buffers_[depth].get();
}

std::int64_t FolderWalker::WalkFolder(int fd, std::size_t depth) {
    std::int64_t total = 0;
    std::size_t bufSize = 0;
    char* buf = BufferFor(depth, bufSize);
    for (;;) {
        const ssize_t n = ::getdents64(fd, buf, bufSize);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            // The listing broke off: what was counted stays, the rest is lost.
            Unreadable(std::string_view(path_).substr(0, path_.size() - 1), errno);
            break;
        }
        for (ssize_t off = 0; off < n;) {
            // Checked before each entry, so a stop returns the partial total even in the middle of
            // a batch. Descend then skips FolderFinished.
            if (stop_.stop_requested()) return total;
            const auto* entry = reinterpret_cast<const dirent64*>(buf + off);
            off += entry->d_reclen;
            const char* name = entry->d_name;
            if (IsDotOrDotDot(name)) continue;

            const unsigned char type = entry->d_type;
            if (type == DT_DIR) {
                total += Descend(fd, name, depth, false);
                continue;
            }
            struct stat st{};
            if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // vanished
            // For DT_UNKNOWN and links, the lstat result decides. A link whose target is a folder
            // is followed. A link to anything else counts the link's own lstat size.
            if (type == DT_LNK || type == DT_UNKNOWN) {
                if (S_ISDIR(st.st_mode)) {
                    total += Descend(fd, name, depth, false);
                    continue;
                }
                struct stat target{};
                if (S_ISLNK(st.st_mode) && ::fstatat(fd, name, &target, 0) == 0 &&
                    S_ISDIR(target.st_mode)) {
                    total += Descend(fd, name, depth, true);
                    continue;
                }
            }
            AddFile(total, st.st_size, name);
        }
    }
    return total;
}

// A negative size is never added; it is only reported when messages are on. The first test reports
// a total that has gone negative, once per file added.
void FolderWalker::AddFile(std::int64_t& total, std::int64_t size, const char* name) {
    if (total < 0 && showMessages_) observer_.ShowMessage("taille<0", "ERREUR", MessageIcon::None);
    if (size >= 0)
        total += size;
    else if (showMessages_)
        observer_.ShowMessage("Taille fichier<0", name, MessageIcon::None);
}

std::int64_t FolderWalker::Descend(int parentFd, const char* name, std::size_t depth,
                                   bool follow) {
    const std::size_t parentEnd = path_.size();
    path_ += name;
    std::int64_t total = 0;
    // Example: called at depth 16383, the child would sit at 16384, which equals kMaxDepth, so it
    // is reported as ELOOP without being opened.
    if (depth + 1 >= kMaxDepth) {
        Unreadable(path_, ELOOP);
    } else if (const int childFd = g_openFolder.load(std::memory_order_relaxed)(parentFd, name, follow);
               childFd < 0) {
        // Gone, or swapped for something that is no folder, since it was listed: skip it quietly.
        const int err = errno;
        if (err != ENOENT && err != ENOTDIR && !(err == ELOOP && !follow)) Unreadable(path_, err);
    } else {
        Fd child(childFd);
        struct stat st{};
        if (::fstat(childFd, &st) != 0) {
            Unreadable(path_, errno);
        } else if (!OnDescent(st)) {
            descent_.push_back({st.st_dev, st.st_ino});
            path_ += '/';
            total = WalkFolder(childFd, depth + 1);
            path_.resize(parentEnd + std::strlen(name));
            descent_.pop_back();
        }
    }
    if (!stop_.stop_requested()) observer_.FolderFinished(path_);
    path_.resize(parentEnd);
    return total;
}

// A linear scan that matches device and inode against the current chain only. Siblings already
// left are not on it, so a folder reached through links from two branches is counted twice.
bool FolderWalker::OnDescent(const struct stat& st) const {
    for (const auto& [dev, ino] : descent_)
        if (dev == st.st_dev && ino == st.st_ino) return true;
    return false;
}

}  // namespace sylke
