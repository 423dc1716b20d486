/*
 * Runs a walk's threads around a shared last-in-first-out pile of folders. Workers Pop, blocking
 * while the pile is empty, and are woken by Push, Close or Wake. Each thread's WaitMeter counts
 * its voluntary sleeps to judge whether listing blocks on the disk. Grow adds one thread per call
 * up to the bound, and JoinAll closes the pool and joins every thread.
 */
#include "core/walk_pool.h"

#include <sys/resource.h>

#include <algorithm>
#include <system_error>

namespace sylke {

namespace {
long Sleeps() {
    rusage usage{};
    // A failed getrusage counts as 0 sleeps.
    return ::getrusage(RUSAGE_THREAD, &usage) == 0 ? usage.ru_nvcsw : 0;
}
}  // namespace

WaitMeter::WaitMeter() : lastSleeps_(Sleeps()) {}

bool WaitMeter::FolderDone() {
    // Only every 32nd call reads the count; the others return false.
    if (++folders_ < kFoldersPerLook) return false;
    const long sleeps = Sleeps();
    // Sleeps taken while waiting for work are left out. With 40 new sleeps and 5 waits, 35 remain,
    // which is at least 32/4 = 8, so true.
    const long blocked = sleeps - lastSleeps_ - waitsForWork_;
    lastSleeps_ = sleeps;
    waitsForWork_ = 0;
    folders_ = 0;
    return blocked >= kFoldersPerLook / 4;
}

void WorkPile::Push(std::vector<WalkNodePtr>& batch) {
    if (batch.empty()) return;
    int toWake = 0;
    {
        std::lock_guard lock(mutex_);
        for (auto& n : batch) todo_.push_back(std::move(n));
        // No more threads are woken than are idle, nor more than the folders handed over.
        toWake = std::min(idle_, static_cast<int>(batch.size()));
    }
    batch.clear();
    // One thread per folder handed over: waking them all for one folder costs a switch each.
    for (int i = 0; i < toWake; ++i) wake_.notify_one();
}

WalkNodePtr WorkPile::Pop(WaitMeter& meter) {
    std::unique_lock lock(mutex_);
    // Counted under the lock so that Push knows how many waiters it can wake.
    ++idle_;
    while (todo_.empty() && !closed_ && !stop_.stop_requested()) {
        // Counted before every wait, spurious wakes included, so each wait's sleep is subtracted.
        meter.NoteWaitForWork();
        wake_.wait(lock);
    }
    --idle_;
    // A closed pile or a requested stop gives null even while folders remain.
    if (todo_.empty() || closed_ || stop_.stop_requested()) return nullptr;
    WalkNodePtr n = std::move(todo_.back());
    todo_.pop_back();
    return n;
}

WalkNodePtr WorkPile::TryPop() {
    std::lock_guard lock(mutex_);
    if (todo_.empty() || closed_ || stop_.stop_requested()) return nullptr;
    WalkNodePtr n = std::move(todo_.back());
    todo_.pop_back();
    return n;
}

void WorkPile::Close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    wake_.notify_all();
}

void WorkPile::Wake() {
    { std::lock_guard lock(mutex_); }
    wake_.notify_all();
}

bool WalkPool::Grow() {
    std::lock_guard lock(mutex_);
    // Checked under the lock, so no thread is added once JoinAll has closed the pool.
    if (closed_ || threads_.size() >= maxThreads_) return false;
    try {
        threads_.emplace_back(work_);
        if (threads_.size() > peak_) peak_ = static_cast<unsigned>(threads_.size());
    } catch (const std::system_error&) {
        return false;  // a process or memory limit: the threads there are carry on
    }
    return true;
}

void WalkPool::JoinAll() {
    std::vector<std::jthread> threads;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        threads.swap(threads_);
    }
    // Joined outside the lock, so Size, Peak and Grow do not wait on the joins.
    for (std::jthread& t : threads) t.join();
}

unsigned WalkPool::Size() {
    std::lock_guard lock(mutex_);
    return static_cast<unsigned>(threads_.size());
}

unsigned WalkPool::Peak() {
    std::lock_guard lock(mutex_);
    return peak_;
}

}  // namespace sylke
