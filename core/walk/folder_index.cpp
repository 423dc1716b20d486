/*
 * Keeps folder figures by device and inode in 32 mutex-guarded parts. Each thread appends only to
 * the part its turn number picks. A look-up first orders a part's unsorted tail, then searches
 * every used part.
 */
#include "core/walk/folder_index.h"

#include <algorithm>
#include <atomic>

namespace sylke {

namespace {
std::atomic<std::size_t> g_nextPart{0};
}  // namespace

FolderIndex::Part& FolderIndex::OwnPart() {
    // Threads take parts in turn, the same number in every index.
    thread_local const std::size_t part = g_nextPart.fetch_add(1, std::memory_order_relaxed);
    return parts_[part % kParts];
}

std::span<FolderIndex::Entry> FolderIndex::Part::Held(const Key& key) const {
    const auto byKey = [](const Entry& a, const Entry& b) { return a.key < b.key; };
    if (ordered < entries.size()) {
        // Stable, so that a folder added twice keeps its later figures last.
        const auto middle = entries.begin() + static_cast<std::ptrdiff_t>(ordered);
        // The tail is sorted stably and `inplace_merge` is stable too. Equal keys therefore keep
        // older entries first, so the last figures added stay last.
        std::stable_sort(middle, entries.end(), byKey);
        std::inplace_merge(entries.begin(), middle, entries.end(), byKey);
        ordered = entries.size();
    }
    const auto [first, last] =
        std::equal_range(entries.begin(), entries.end(), Entry{key, {}}, byKey);
    return {first, last};
}

void FolderIndex::Add(dev_t dev, ino_t ino, const FolderOutcome& outcome) {
    Part& part = OwnPart();
    std::lock_guard lock(part.mutex);
    part.entries.push_back(Entry{Key{dev, ino}, outcome});
    part.used.store(true, std::memory_order_release);
}

void FolderIndex::Replace(dev_t dev, ino_t ino, const FolderOutcome& outcome) {
    bool held = false;
    for (Part& part : parts_) {
        if (!part.used.load(std::memory_order_acquire)) continue;
        std::lock_guard lock(part.mutex);
        // A folder reached twice may be held in several parts, so every copy in every part is
        // overwritten.
        for (Entry& e : part.Held(Key{dev, ino})) {
            e.outcome = outcome;
            held = true;
        }
    }
    // A folder not held anywhere is added to the calling thread's own part.
    if (!held) Add(dev, ino, outcome);
}

std::optional<FolderOutcome> FolderIndex::Find(dev_t dev, ino_t ino) const {
    for (const Part& part : parts_) {
        if (!part.used.load(std::memory_order_acquire)) continue;
        std::lock_guard lock(part.mutex);
        if (const std::span<Entry> held = part.Held(Key{dev, ino}); !held.empty())
            return held.back().outcome;
    }
    return std::nullopt;
}

bool FolderIndex::Contains(dev_t dev, ino_t ino) const { return Find(dev, ino).has_value(); }

}  // namespace sylke
