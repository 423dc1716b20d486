#include "core/parallel_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "core/text.h"
#include "core/walk_syscalls.h"

namespace sylke {

namespace {

// Folders waiting to be listed keep their parent open; take what the hard limit allows, once.
void RaiseDescriptorLimit() {
    static std::once_flag once;
    std::call_once(once, [] {
        rlimit lim{};
        if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
            lim.rlim_cur = lim.rlim_max;
            setrlimit(RLIMIT_NOFILE, &lim);
        }
    });
}

bool IsDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

constexpr std::size_t kListingBufferSize = 32 * 1024;

// Tells, every few folders, whether the calling thread was put to sleep often while it listed
// them: that is a thread waiting for the disk (a thread that is only preempted is not put to
// sleep, and its sleeps while it waits for work are subtracted).
class WaitMeter {
public:
    WaitMeter() : lastSleeps_(Sleeps()) {}
    void NoteWaitForWork() { ++waitsForWork_; }
    // After each folder; true when the last few mostly waited.
    bool FolderDone() {
        if (++folders_ < kFoldersPerLook) return false;
        const long sleeps = Sleeps();
        const long blocked = sleeps - lastSleeps_ - waitsForWork_;
        lastSleeps_ = sleeps;
        waitsForWork_ = 0;
        folders_ = 0;
        return blocked >= kFoldersPerLook / 4;
    }

private:
    static constexpr int kFoldersPerLook = 32;
    static long Sleeps() {
        rusage usage{};
        return ::getrusage(RUSAGE_THREAD, &usage) == 0 ? usage.ru_nvcsw : 0;
    }
    int folders_ = 0;
    long lastSleeps_;
    long waitsForWork_ = 0;
};

}  // namespace

// One folder of the walk. It stays alive while a folder below it is unfinished, and keeps
// its descriptor open while it is listed or a sub-folder found in it waits to be opened.
struct ParallelWalk::Node {
    Node(std::shared_ptr<Node> parentNode, std::string entryName, bool followLink,
         std::size_t nodeDepth)
        : parent(std::move(parentNode)), name(std::move(entryName)), follow(followLink),
          depth(nodeDepth) {}
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    ~Node() {
        if (fd >= 0 && ownsFd) ::close(fd);
    }

    // Drops one use of the descriptor: the listing's, or a waiting sub-folder's.
    void ReleaseFd() {
        if (fdUses.fetch_sub(1, std::memory_order_acq_rel) == 1 && ownsFd) {
            ::close(fd);
            fd = -1;
        }
    }

    std::shared_ptr<Node> parent;  // null for a folder opened by its path
    std::string name;              // entry name in the parent, or the path text
    bool follow;
    std::size_t depth;
    int fd = -1;
    bool ownsFd = true;
    bool identified = false;  // dev and ino are known: the node counts as on the descent
    dev_t dev = 0;
    ino_t ino = 0;
    std::ptrdiff_t topIndex = -1;  // the folder whose total a caller waits for
    std::atomic<int> fdUses{0};
    std::atomic<int> pending{0};  // the listing, plus each sub-folder not finished
    std::atomic<std::int64_t> total{0};
};

// What the threads of one run share.
struct ParallelWalk::Shared {
    Shared(WalkObserver& obs, bool messages, std::stop_token token, std::size_t count)
        : observer(obs), showMessages(messages), stop(std::move(token)), totals(count) {}

    WalkObserver& observer;
    bool showMessages;
    std::stop_token stop;

    std::mutex mutex;  // guards the fields below
    std::condition_variable wake;
    std::vector<std::shared_ptr<Node>> todo;  // last in, first out: the walk stays deep and narrow
    int idle = 0;
    bool finished = false;
    std::vector<std::optional<std::int64_t>> totals;
    std::condition_variable totalsChanged;

    std::mutex observerMutex;  // observer calls are made one at a time

    void Push(std::vector<std::shared_ptr<Node>>& batch) {
        if (batch.empty()) return;
        bool wakeSomeone = false;
        {
            std::lock_guard lock(mutex);
            for (auto& n : batch) todo.push_back(std::move(n));
            wakeSomeone = idle > 0;
        }
        batch.clear();
        if (wakeSomeone) wake.notify_all();
    }

    std::shared_ptr<Node> Pop(WaitMeter& meter) {
        std::unique_lock lock(mutex);
        ++idle;
        while (todo.empty() && !finished && !stop.stop_requested()) {
            meter.NoteWaitForWork();
            wake.wait(lock);
        }
        --idle;
        if (todo.empty() || finished || stop.stop_requested()) return nullptr;
        std::shared_ptr<Node> n = std::move(todo.back());
        todo.pop_back();
        return n;
    }

    // The chain of names up to the node opened by its path text (a root, or WalkPath's folder).
    std::string PathOf(const Node& n) const {
        std::vector<const Node*> chain;
        for (const Node* p = &n; p != nullptr; p = p->parent.get()) chain.push_back(p);
        std::string path = chain.back()->name;
        for (auto it = chain.rbegin() + 1; it != chain.rend(); ++it) {
            if (path.empty() || path.back() != '/') path += '/';
            path += (*it)->name;
        }
        if (path.size() > 1 && path.back() == '/') path.pop_back();
        return path;
    }

    void Unreadable(const Node& n, int err) {
        const std::string path = PathOf(n);
        std::lock_guard lock(observerMutex);
        if (stop.stop_requested()) return;  // nothing of a cancelled walk is said afterwards
        observer.FolderUnreadable(path, err);
        if (showMessages)
            observer.ShowMessage("Repertoire inexistant !", ErrorCaptionWithItem(325, path),
                                 MessageIcon::Error);
    }

    void Message(std::string_view text, std::string_view caption) {
        std::lock_guard lock(observerMutex);
        if (!stop.stop_requested()) observer.ShowMessage(text, caption, MessageIcon::None);
    }

    bool OnDescent(const Node& n, dev_t dev, ino_t ino) const {
        for (const Node* p = n.parent.get(); p != nullptr; p = p->parent.get())
            if (p->identified && p->dev == dev && p->ino == ino) return true;
        return false;
    }

    // The node's own listing or its last sub-folder has finished: the node is complete, and
    // so may be the folders above it.
    void Finish(std::shared_ptr<Node> n) {
        while (n != nullptr) {
            if (n->pending.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
            const std::int64_t total = n->total.load(std::memory_order_relaxed);
            if (n->topIndex >= 0) {
                {
                    std::lock_guard lock(mutex);
                    totals[static_cast<std::size_t>(n->topIndex)] = total;
                }
                totalsChanged.notify_all();
                return;
            }
            if (!stop.stop_requested()) {
                const std::string path = PathOf(*n);
                std::lock_guard lock(observerMutex);
                if (!stop.stop_requested()) observer.FolderFinished(path);
            }
            n->parent->total.fetch_add(total, std::memory_order_relaxed);
            n = n->parent;
        }
    }

    void List(const std::shared_ptr<Node>& n, char* buf);
    void Visit(std::shared_ptr<Node> n, char* buf);
};

void ParallelWalk::Shared::Visit(std::shared_ptr<Node> n, char* buf) {
    n->pending.store(1, std::memory_order_relaxed);
    const int parentFd = n->parent != nullptr ? n->parent->fd : AT_FDCWD;
    int fd = -1;
    int err = 0;
    if (n->depth >= kMaxDepth) {
        err = ELOOP;
    } else {
        fd = OpenFolder(parentFd, n->name.c_str(), n->follow);
        err = errno;
    }
    if (n->parent != nullptr) n->parent->ReleaseFd();
    if (fd < 0) {
        // Gone, or swapped for something that is no folder, since it was listed: skip it quietly.
        const bool vanished = n->parent != nullptr &&
                              (err == ENOENT || err == ENOTDIR || (err == ELOOP && !n->follow));
        if (!vanished) Unreadable(*n, err);
        Finish(std::move(n));
        return;
    }
    n->fd = fd;
    n->fdUses.store(1, std::memory_order_relaxed);
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        Unreadable(*n, errno);
    } else if (!OnDescent(*n, st.st_dev, st.st_ino)) {
        n->dev = st.st_dev;
        n->ino = st.st_ino;
        n->identified = true;
        List(n, buf);
    }
    n->ReleaseFd();
    Finish(std::move(n));
}

void ParallelWalk::Shared::List(const std::shared_ptr<Node>& n, char* buf) {
    std::int64_t total = 0;
    std::vector<std::shared_ptr<Node>> found;
    auto subFolder = [&](const char* name, bool follow) {
        n->fdUses.fetch_add(1, std::memory_order_relaxed);
        n->pending.fetch_add(1, std::memory_order_relaxed);
        found.push_back(std::make_shared<Node>(n, name, follow, n->depth + 1));
    };
    const int fd = n->fd;
    for (;;) {
        const ssize_t got = ::getdents64(fd, buf, kListingBufferSize);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            Unreadable(*n, errno);  // the listing broke off: what was counted stays
            break;
        }
        for (ssize_t off = 0; off < got;) {
            if (stop.stop_requested()) {
                n->total.fetch_add(total, std::memory_order_relaxed);
                return;
            }
            const auto* entry = reinterpret_cast<const dirent64*>(buf + off);
            off += entry->d_reclen;
            const char* name = entry->d_name;
            if (IsDotOrDotDot(name)) continue;
            const unsigned char type = entry->d_type;
            if (type == DT_DIR) {
                subFolder(name, false);
                continue;
            }
            struct stat st{};
            if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // vanished
            if (type == DT_LNK || type == DT_UNKNOWN) {
                if (S_ISDIR(st.st_mode)) {
                    subFolder(name, false);
                    continue;
                }
                struct stat target{};
                if (S_ISLNK(st.st_mode) && ::fstatat(fd, name, &target, 0) == 0 &&
                    S_ISDIR(target.st_mode)) {
                    subFolder(name, true);
                    continue;
                }
            }
            if (total < 0 && showMessages) Message("taille<0", "ERREUR");
            if (st.st_size >= 0)
                total += st.st_size;
            else if (showMessages)
                Message("Taille fichier<0", name);
        }
        // Hand over what this block found at once, so that idle threads get work early.
        Push(found);
    }
    n->total.fetch_add(total, std::memory_order_relaxed);
}

ParallelWalk::ParallelWalk(WalkObserver& observer, bool showMessages, std::stop_token stop,
                           unsigned threads)
    : observer_(observer), showMessages_(showMessages), stop_(std::move(stop)),
      threads_(threads == 0 ? DefaultThreads() : threads),
      maxThreads_(threads != 0 || std::getenv("SYLKE_WALK_THREADS") != nullptr
                      ? threads_
                      : threads_ * kGrowthFactor) {
    RaiseDescriptorLimit();
}

ParallelWalk::~ParallelWalk() = default;

unsigned ParallelWalk::DefaultThreads() {
    // SYLKE_WALK_THREADS lets a benchmark or a slow network share choose another pool size.
    if (const char* env = std::getenv("SYLKE_WALK_THREADS")) {
        const long n = std::strtol(env, nullptr, 10);
        if (n >= 1 && n <= 256) return static_cast<unsigned>(n);
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

std::int64_t ParallelWalk::WalkPath(std::string_view path) {
    std::string text(path);
    if (text.empty() || text.back() != '/') text += '/';
    auto top = std::make_shared<Node>(nullptr, text, true, 0);
    top->topIndex = 0;
    std::int64_t result = 0;
    Run({top}, 1, [&](std::size_t, std::int64_t total) { result = total; });
    return result;
}

void ParallelWalk::WalkChildren(int rootFd, std::string_view rootPath,
                                const std::vector<std::string>& names,
                                const std::function<void(std::size_t, std::int64_t)>& onTotal) {
    if (names.empty()) return;
    // The root itself is no part of any descent: it only lends its descriptor.
    auto root = std::make_shared<Node>(nullptr, std::string(rootPath), true, 0);
    root->fd = rootFd;
    root->ownsFd = false;
    root->fdUses.store(static_cast<int>(names.size()) + 1, std::memory_order_relaxed);
    std::vector<std::shared_ptr<Node>> tops;
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto n = std::make_shared<Node>(root, names[i], true, 1);
        n->topIndex = static_cast<std::ptrdiff_t>(i);
        tops.push_back(std::move(n));
    }
    Run(std::move(tops), names.size(), onTotal);
}

void ParallelWalk::Run(std::vector<std::shared_ptr<Node>> tops, std::size_t count,
                       const std::function<void(std::size_t, std::int64_t)>& onTotal) {
    Shared shared(observer_, showMessages_, stop_, count);
    // The first folder goes on top of the pile, so the threads finish folders in name order.
    std::reverse(tops.begin(), tops.end());
    shared.Push(tops);

    std::stop_callback onStop(stop_, [&] {
        { std::lock_guard lock(shared.mutex); }
        shared.wake.notify_all();
        shared.totalsChanged.notify_all();
    });
    {
        std::vector<std::jthread> pool;
        pool.reserve(maxThreads_);
        std::function<void()> work;
        // Starts one more thread of the pool unless the walk is over or the pool is full.
        auto grow = [&] {
            std::lock_guard lock(shared.mutex);
            if (shared.finished || stop_.stop_requested() || pool.size() >= maxThreads_) return;
            pool.emplace_back(work);
        };
        work = [&shared, &grow, canGrow = maxThreads_ > threads_] {
            auto buf = std::make_unique<char[]>(kListingBufferSize);
            WaitMeter meter;
            while (std::shared_ptr<Node> n = shared.Pop(meter)) {
                shared.Visit(std::move(n), buf.get());
                if (canGrow && meter.FolderDone()) grow();
            }
        };
        for (unsigned i = 0; i < threads_; ++i) grow();

        for (std::size_t next = 0; next < count; ++next) {
            std::int64_t total = 0;
            {
                std::unique_lock lock(shared.mutex);
                shared.totalsChanged.wait(lock, [&] {
                    return shared.totals[next].has_value() || stop_.stop_requested();
                });
                if (stop_.stop_requested()) break;
                total = *shared.totals[next];
            }
            onTotal(next, total);
        }
        {
            std::lock_guard lock(shared.mutex);
            shared.finished = true;  // from here on the pool does not grow
        }
        shared.wake.notify_all();
        // Joined here, on the caller's thread, while `grow` and `work` still exist.
        for (std::jthread& thread : pool) thread.join();
        peakThreads_ = static_cast<unsigned>(pool.size());
    }
}

}  // namespace sylke
