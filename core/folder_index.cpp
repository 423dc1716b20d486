#include "core/folder_index.h"

namespace sylke {

void FolderIndex::Add(dev_t dev, ino_t ino, FolderTotal total) {
    std::lock_guard lock(mutex_);
    totals_[Key{dev, ino}] = total;
}

std::optional<FolderTotal> FolderIndex::Find(dev_t dev, ino_t ino) const {
    std::lock_guard lock(mutex_);
    const auto it = totals_.find(Key{dev, ino});
    if (it == totals_.end()) return std::nullopt;
    return it->second;
}

}  // namespace sylke
