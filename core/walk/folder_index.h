#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "core/walk/walk_node.h"

namespace sylke {

// The total and digest of every folder a walk finished, by device and inode: a later pass
// can tell which sub-folders of two trees differ without walking them again. One entry per
// folder, none per file.
class FolderIndex {
  public:
    // Any thread. Each thread adds to a part of its own, so that walkers never wait on one
    // another here; a folder reached twice may then be held twice, with equal figures.
    void Add(dev_t dev, ino_t ino, const FolderOutcome& outcome);
    // Any thread: sets the figures of a folder wherever it is held (a correction after the walk).
    void Replace(dev_t dev, ino_t ino, const FolderOutcome& outcome);
    std::optional<FolderOutcome> Find(dev_t dev, ino_t ino) const;
    bool Contains(dev_t dev, ino_t ino) const;

  private:
    struct Key {
        dev_t dev;
        ino_t ino;
        auto operator<=>(const Key&) const = default;
    };
    struct Entry {
        Key key;
        FolderOutcome outcome;
    };
    // Apart by a cache line, so that two walkers' parts do not share one. Entries are only
    // appended while a walk runs, and put in order when first looked up.
    struct alignas(64) Part {
        mutable std::mutex mutex;
        mutable std::vector<Entry> entries;
        mutable std::size_t ordered = 0;  // entries before this one are in key order
        // Set at the first entry: a look-up passes over the many parts no thread took.
        std::atomic<bool> used{false};
        // The entries for `key`, the last added last; under `mutex`.
        std::span<Entry> Held(const Key& key) const;
    };
    static constexpr std::size_t kParts = 32;
    Part& OwnPart();

    std::array<Part, kParts> parts_;
};

}  // namespace sylke
