#pragma once

#include <sys/types.h>

#include <cstddef>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "core/walk_node.h"

namespace sylke {

// The total and digest of every folder a walk finished, by device and inode: a later pass
// can tell which sub-folders of two trees differ without walking them again. One entry per
// folder, none per file.
class FolderIndex {
public:
    // Any thread.
    void Add(dev_t dev, ino_t ino, const FolderOutcome& outcome);
    std::optional<FolderOutcome> Find(dev_t dev, ino_t ino) const;
    bool Contains(dev_t dev, ino_t ino) const;

private:
    struct Key {
        dev_t dev;
        ino_t ino;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const noexcept {
            return std::hash<ino_t>()(k.ino) * 31u + std::hash<dev_t>()(k.dev);
        }
    };
    mutable std::mutex mutex_;
    std::unordered_map<Key, FolderOutcome, KeyHash> totals_;
};

}  // namespace sylke
