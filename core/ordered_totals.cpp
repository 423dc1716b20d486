/*
 * Lets worker threads set folder totals in any order while one caller takes them in index order.
 * TakeNext hands out only the next slot, once it is filled.
 */
#include "core/ordered_totals.h"

namespace sylke {

void OrderedTotals::Set(std::size_t index, FolderTotal total) {
    {
        std::lock_guard lock(mutex_);
        totals_[index] = total;
    }
    changed_.notify_all();
}

std::optional<FolderTotal> OrderedTotals::TakeNext(bool wait, const std::stop_token& stop) {
    if (AllTaken()) return std::nullopt;
    std::unique_lock lock(mutex_);
    if (wait)
        changed_.wait(lock, [&] { return totals_[next_].has_value() || stop.stop_requested(); });
    if (stop.stop_requested() || !totals_[next_].has_value()) return std::nullopt;
    return *totals_[next_++];
}

void OrderedTotals::Wake() {
    { std::lock_guard lock(mutex_); }
    changed_.notify_all();
}

}  // namespace sylke
