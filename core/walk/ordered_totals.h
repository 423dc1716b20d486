#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include "core/walk/walk_node.h"

namespace sylke {

// Hands the totals of the folders a caller asked for to `deliver`, in index order: each as
// soon as it and all those before it are known. The thread that completes the next one
// delivers it, and any that follow and are already known, so that nobody is woken per
// folder; deliveries never overlap.
class OrderedTotals {
  public:
    using Deliver = std::function<void(std::size_t, const FolderOutcome&)>;
    OrderedTotals(std::size_t count, Deliver deliver, std::stop_token stop)
        : totals_(count), deliver_(std::move(deliver)), stop_(std::move(stop)) {}

    // Any thread.
    void Set(std::size_t index, const FolderOutcome& outcome);
    // Waits until every total is delivered or the stop is requested.
    void WaitAllDelivered();
    bool AllDelivered();
    // Ends a wait so that the waiter looks at the stop token again.
    void Wake();

  private:
    std::mutex mutex_;  // guards the fields below
    std::condition_variable done_;
    std::vector<std::optional<FolderOutcome>> totals_;
    std::size_t next_ = 0;
    bool delivering_ = false;
    Deliver deliver_;
    std::stop_token stop_;
};

}  // namespace sylke
