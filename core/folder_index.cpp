/*
 * Keeps each finished folder's outcome keyed by device and inode, behind one mutex, so every call
 * may come from any thread.
 */
#include "core/folder_index.h"

namespace sylke {

void FolderIndex::Add(dev_t dev, ino_t ino, const FolderOutcome& outcome) {
    std::lock_guard lock(mutex_);
    // Adding the same folder again replaces its earlier outcome.
    totals_.insert_or_assign(Key{dev, ino}, outcome);
}

std::optional<FolderOutcome> FolderIndex::Find(dev_t dev, ino_t ino) const {
    std::lock_guard lock(mutex_);
    const auto it = totals_.find(Key{dev, ino});
    if (it == totals_.end()) return std::nullopt;
    return it->second;
}

bool FolderIndex::Contains(dev_t dev, ino_t ino) const {
    std::lock_guard lock(mutex_);
    return totals_.contains(Key{dev, ino});
}

}  // namespace sylke
