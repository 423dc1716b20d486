#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/walk/tree_digest.h"

namespace sylke {

// A folder's total: apparent bytes and entries that are not folders, at any depth.
struct FolderTotal {
    std::int64_t bytes = 0;
    std::int64_t files = 0;
    bool operator==(const FolderTotal&) const = default;
};

// What a walk knows of a folder it finished: its total, and the digest of its tree.
struct FolderOutcome : FolderTotal {
    FolderDigest digest{};
    bool sharedWithSource = false;  // the walk of the source reached this very folder too
};

// A file with more than one name, by identity, and the first-level folder it lies in (-1: the
// root itself). A mirror file that is one of the source's is no copy of it.
struct LinkedFile {
    dev_t dev = 0;
    ino_t ino = 0;
    std::ptrdiff_t top = -1;
    bool operator==(const LinkedFile&) const = default;
};

// Adds `value` to `total` unless the sum cannot be held; then `total` stays at the largest
// value and false is returned.
bool AddChecked(std::atomic<std::int64_t>& total, std::int64_t value);

// One folder of a walk. It stays alive while a folder below it is unfinished, and keeps its
// descriptor open while it is listed or a sub-folder found in it waits to be opened.
struct WalkNode {
    WalkNode(std::shared_ptr<WalkNode> parentNode, std::string entryName, bool followLink);
    WalkNode(const WalkNode&) = delete;
    WalkNode& operator=(const WalkNode&) = delete;
    ~WalkNode();

    // Drops one use of the descriptor: the listing's, or a waiting sub-folder's.
    void ReleaseFd();
    // The chain of names up to the node opened by its path text.
    std::string Path() const;
    // True when a folder above this one is the folder (dev, ino).
    bool OnDescent(dev_t dev, ino_t ino) const;

    std::shared_ptr<WalkNode> parent;  // null for a folder opened by its path
    std::string name;                  // entry name in the parent, or the path text
    bool follow;                       // a final symbolic link is followed when opening
    int fd = -1;
    bool ownsFd = true;
    bool identified = false;  // dev and ino are known: the node counts as on the descent
    dev_t dev = 0;
    ino_t ino = 0;
    unsigned side = 0;             // the root of the walk it belongs to, as its parent
    std::ptrdiff_t topIndex = -1;  // the folder whose total a caller waits for
    std::atomic<int> fdUses{0};
    std::atomic<int> pending{0};  // the listing, plus each sub-folder not finished
    std::atomic<std::int64_t> bytes{0};
    std::atomic<std::int64_t> files{0};
    std::atomic<bool> overflowed{false};  // a total at or below this folder could not be held
    bool sharedWithSource = false;
    std::uint32_t mode = 0, uid = 0, gid = 0;  // its own rights, once identified
    EntrySum entries;  // the digests of its entries, sub-folders as they finish

    // Its own facts, as the digest of the folder takes them.
    EntryFacts OwnFacts() const {
        EntryFacts f;
        f.kind = EntryKind::Folder;
        f.mode = mode;
        f.uid = uid;
        f.gid = gid;
        return f;
    }
    // The first-level folder it lies in: the index of the node with a top index above it.
    std::ptrdiff_t TopIndex() const;
};

using WalkNodePtr = std::shared_ptr<WalkNode>;

}  // namespace sylke
