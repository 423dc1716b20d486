#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include "core/walk_node.h"

namespace sylke {

// The totals of the folders a caller asked for, handed back in index order: each as soon as
// it and all those before it are known, whichever thread finished them.
class OrderedTotals {
public:
    explicit OrderedTotals(std::size_t count) : totals_(count) {}

    // Any thread.
    void Set(std::size_t index, FolderTotal total);
    // The next total in index order. With `wait`, blocks until it is known or `stop` is
    // requested; without, returns at once. Empty when there is none (yet).
    std::optional<FolderTotal> TakeNext(bool wait, const std::stop_token& stop);
    bool AllTaken() const { return next_ == totals_.size(); }
    // Ends a wait so that the caller looks at its stop token again.
    void Wake();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::optional<FolderTotal>> totals_;
    std::size_t next_ = 0;  // the caller's thread only
};

}  // namespace sylke
