/*
 * Hands first-level folder totals to `deliver_` in index order, whatever order they finish in.
 * `Set` stores a total, and the one thread that finds no delivery running passes on each
 * consecutive filled slot.
 */
#include "core/walk/ordered_totals.h"

namespace sylke {

void OrderedTotals::Set(std::size_t index, const FolderOutcome& outcome) {
    std::unique_lock lock(mutex_);
    totals_[index] = outcome;
    // Whoever delivers now finds this one too when its turn comes.
    if (delivering_) return;
    delivering_ = true;
    while (next_ < totals_.size() && totals_[next_].has_value() && !stop_.stop_requested()) {
        const std::size_t current = next_++;
        const FolderOutcome value = *totals_[current];
        // The lock is released for the call so that other walkers can `Set` meanwhile.
        // `delivering_` keeps them from delivering out of turn.
        lock.unlock();
        deliver_(current, value);
        lock.lock();
    }
    delivering_ = false;
    const bool done = next_ == totals_.size();
    lock.unlock();
    if (done) done_.notify_all();
}

void OrderedTotals::WaitAllDelivered() {
    std::unique_lock lock(mutex_);
    // Stop also ends the wait, because a delivery loop that was stopped leaves `next_` short.
    done_.wait(lock,
               [&] { return (next_ == totals_.size() && !delivering_) || stop_.stop_requested(); });
}

bool OrderedTotals::AllDelivered() {
    std::lock_guard lock(mutex_);
    return next_ == totals_.size() && !delivering_;
}

void OrderedTotals::Wake() {
    { std::lock_guard lock(mutex_); }
    done_.notify_all();
}

}  // namespace sylke
