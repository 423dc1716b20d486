#include "core/walk/folder_visit.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "core/error_text.h"
#include "core/walk/walk_syscalls.h"

namespace sylke {

namespace {

// Whether entering the folder open on `fd` could close a loop, or lead into another tree.
// Without following links below the first level, only a followed link or a mount point can
// lead back to an ancestor or into the source; asking about every folder would cost a climb
// up the whole chain, or a look-up in the source's index, each time.
struct Identity {
    dev_t dev = 0;
    ino_t ino = 0;
    std::uint32_t mode = 0, uid = 0, gid = 0;
    bool mayLoop = true;
};

int Identify(int fd, bool followed, Identity& id) {
    struct statx stx {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_MODE | STATX_UID | STATX_GID, &stx) != 0)
        return errno;
    id.dev = makedev(stx.stx_dev_major, stx.stx_dev_minor);
    id.ino = stx.stx_ino;
    id.mode = stx.stx_mode & 07777;
    id.uid = stx.stx_uid;
    id.gid = stx.stx_gid;
    const bool mountKnown = (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0;
    const bool mountRoot = (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    id.mayLoop = followed || !mountKnown || mountRoot;
    return 0;
}

}  // namespace

WalkNodePtr FolderVisitor::Visit(WalkNodePtr n, char* buffer, WaitMeter* meter) {
    if (stop_.stop_requested()) return nullptr;  // as the pile, a cancelled walk drops it
    n->pending.store(1, std::memory_order_relaxed);
    const int parentFd = n->parent != nullptr ? n->parent->fd : AT_FDCWD;
    const int fd = OpenFolder(parentFd, n->name.c_str(), n->follow);
    const int err = errno;
    if (n->parent != nullptr) n->parent->ReleaseFd();
    if (fd < 0) {
        // Listed by its parent but gone, or swapped for something that is no folder: what was
        // not read is never an empty folder, so the total is said short either way.
        const bool vanished = n->parent != nullptr &&
                              (err == ENOENT || err == ENOTDIR || (err == ELOOP && !n->follow));
        Unreadable(*n, vanished ? kVanishedDuringWalk : err, 0);
        Finish(std::move(n));
        return nullptr;
    }
    n->fd = fd;
    n->fdUses.store(1, std::memory_order_relaxed);
    Identity id;
    WalkNodePtr next;
    if (const int idErr = Identify(fd, n->follow, id); idErr != 0) {
        Unreadable(*n, idErr, 0);
    } else if (!id.mayLoop || !n->OnDescent(id.dev, id.ino)) {
        n->dev = id.dev;
        n->ino = id.ino;
        n->mode = id.mode;
        n->uid = id.uid;
        n->gid = id.gid;
        n->identified = true;
        // Only a followed link or a mount point can lead into the source; below such a folder
        // the first one found says it all.
        WalkSide& side = *sides_[n->side];
        n->sharedWithSource =
            id.mayLoop && side.sourceIndex != nullptr && side.sourceIndex->Contains(id.dev, id.ino);
        if (id.mayLoop && side.keepsCrossings) {
            std::lock_guard lock(side.crossingsMutex);
            side.crossings.push_back(n);
        }
        next = List(n, buffer, meter);
    }
    n->ReleaseFd();
    Finish(std::move(n));
    Look(meter);
    return next;
}

namespace {

// What the listing of one folder has counted so far.
struct Tally {
    std::int64_t bytes = 0;
    std::int64_t files = 0;
    std::int64_t failed = 0;
    int firstError = 0;
    bool overflowed = false;
    PartialSum entries;
    std::vector<LinkedFile> linked;

    void Fail(int error) {
        if (failed++ == 0) firstError = error;
    }
};

// Counts an entry whose kind the listing did not give as a folder. True when it is a folder
// after all (a file system that gives no kinds), for the caller to walk.
bool CountEntry(int fd, const char* name, bool keepLinked, const TreeHasher& hasher, Tally& tally) {
    struct stat st {};
    if (StatEntry(fd, name, &st) != 0) {
        if (errno != ENOENT) tally.Fail(errno);  // ENOENT: it vanished, which is no fault
        return false;
    }
    if (S_ISDIR(st.st_mode)) return true;
    if (st.st_size < 0) {
        tally.Fail(EOVERFLOW);
        return false;
    }
    char target[4096];
    std::string_view linkTarget;
    if (S_ISLNK(st.st_mode)) {
        const long length = ReadLinkEntry(fd, name, target, sizeof target);
        if (length < 0) {
            if (errno != ENOENT) tally.Fail(errno);
            return false;
        }
        linkTarget = std::string_view(target, static_cast<std::size_t>(length));
    }
    if (keepLinked && st.st_nlink > 1) tally.linked.push_back({st.st_dev, st.st_ino, -1});
    tally.entries.Add(hasher.Entry(name, FactsOf(st, linkTarget)));
    if (__builtin_add_overflow(tally.bytes, st.st_size, &tally.bytes)) {
        tally.bytes = INT64_MAX;
        tally.overflowed = true;
    }
    ++tally.files;
    return false;
}

}  // namespace

WalkNodePtr FolderVisitor::List(const WalkNodePtr& n, char* buffer, WaitMeter* meter) {
    Tally tally;
    std::vector<WalkNodePtr> found;
    WalkSide& side = *sides_[n->side];
    WalkNodePtr kept;  // the latest sub-folder found, held back for this thread
    const auto subFolder = [&](const char* name) {
        n->fdUses.fetch_add(1, std::memory_order_relaxed);
        n->pending.fetch_add(1, std::memory_order_relaxed);
        found.push_back(std::make_shared<WalkNode>(n, name, false));
    };
    const int fd = n->fd;
    bool stopped = false;
    int sinceLook = 0;
    while (!stopped) {
        const long got = ReadEntries(fd, buffer, kListingBufferSize);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            Unreadable(*n, errno, 0);  // the listing broke off: what was counted stays
            break;
        }
        for (long off = 0; off < got;) {
            if (stop_.stop_requested()) {
                stopped = true;
                break;
            }
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + off);
            off += entry->d_reclen;
            const char* name = entry->d_name;
            if (IsDotOrDotDot(name)) continue;
            if (++sinceLook == kEntriesPerLook) {
                sinceLook = 0;
                Look(meter);
            }
            if (entry->d_type == DT_DIR ||
                CountEntry(fd, name, side.keepsLinkedFiles, hasher_, tally))
                subFolder(name);
        }
        // Hand over what this block found at once, so that idle threads get work early.
        if (!found.empty()) {
            std::swap(kept, found.back());
            if (found.back() == nullptr) found.pop_back();
        }
        pile_.Push(found);
        Look(meter);
    }
    if (!tally.linked.empty()) {
        const std::ptrdiff_t top = n->TopIndex();
        for (LinkedFile& f : tally.linked) f.top = top;
        std::lock_guard lock(side.linkedMutex);
        side.linkedFiles.insert(side.linkedFiles.end(), tally.linked.begin(), tally.linked.end());
    }
    // Sub-folders that finished already have added to the node.
    n->entries.Add(tally.entries);
    if (!AddChecked(n->bytes, tally.bytes)) tally.overflowed = true;
    AddChecked(n->files, tally.files);
    if (tally.overflowed && !n->overflowed.exchange(true)) Unreadable(*n, EOVERFLOW, 0);
    if (tally.failed > 0) Unreadable(*n, tally.firstError, tally.failed);
    return kept;
}

void FolderVisitor::Finish(WalkNodePtr n) {
    while (n != nullptr) {
        if (n->pending.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
        FolderOutcome outcome;
        outcome.bytes = n->bytes.load(std::memory_order_relaxed);
        outcome.files = n->files.load(std::memory_order_relaxed);
        outcome.digest = hasher_.Folder(n->entries.Total(), n->OwnFacts(), n->sharedWithSource);
        outcome.sharedWithSource = n->sharedWithSource;
        WalkSide& side = *sides_[n->side];
        if (side.index != nullptr && n->identified) side.index->Add(n->dev, n->ino, outcome);
        if (n->topIndex >= 0) {
            side.totals.Set(static_cast<std::size_t>(n->topIndex), outcome);
            return;
        }
        // Asked first without the lock that the walkers share, which most folders then never
        // take; again under it, so that walkers let in together tell one path, not each theirs.
        if (!stop_.stop_requested() && side.observer.WantsFinishedFolder()) {
            std::lock_guard lock(observerMutex_);
            if (!stop_.stop_requested() && side.observer.WantsFinishedFolder())
                side.observer.FolderFinished(n->Path());
        }
        WalkNode& up = *n->parent;
        up.entries.Add(hasher_.SubFolder(n->name, outcome.digest));
        const bool held = AddChecked(up.bytes, outcome.bytes) & AddChecked(up.files, outcome.files);
        // A short total is said once, where it first could not be held.
        if (n->overflowed.load(std::memory_order_relaxed))
            up.overflowed.store(true);
        else if (!held && !up.overflowed.exchange(true))
            Unreadable(up, EOVERFLOW, 0);
        n = n->parent;
    }
}

void FolderVisitor::Unreadable(const WalkNode& n, int error, std::int64_t entries) {
    const std::string path = n.Path();
    std::lock_guard lock(observerMutex_);
    if (stop_.stop_requested()) return;  // nothing of a cancelled walk is said afterwards
    sides_[n.side]->observer.Unreadable(path, error, entries);
}

void FolderVisitor::Look(WaitMeter* meter) {
    if (meter == nullptr || !moreThreads_) return;
    if (const unsigned more = meter->Look(); more > 0) moreThreads_(more);
}

}  // namespace sylke
