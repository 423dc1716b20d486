/*
 * Joins adopted threads one at a time on its own background thread, so callers never wait for
 * them. A count of unjoined threads feeds Idle and WaitIdle; destruction ends Run only once the
 * queue is empty.
 */
#include "app/thread_reaper.h"

namespace sylke {

ThreadReaper::ThreadReaper() : thread_([this](std::stop_token stop) { Run(stop); }) {}

ThreadReaper::~ThreadReaper() {
    thread_.request_stop();
    thread_.join();
}

void ThreadReaper::Adopt(std::jthread thread) {
    {
        const std::lock_guard lock(mutex_);
        queue_.push_back(std::move(thread));
        ++unjoined_;
    }
    wake_.notify_one();
}

bool ThreadReaper::Idle() const {
    const std::lock_guard lock(mutex_);
    return unjoined_ == 0;
}

bool ThreadReaper::WaitIdle(std::chrono::milliseconds bound) const {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, bound, [this] { return unjoined_ == 0; });
}

void ThreadReaper::Run(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, stop, [this] { return !queue_.empty(); });
        // The wait also returns on stop; testing the queue rather than the token keeps joining
        // threads adopted before the stop.
        if (queue_.empty()) return;  // stopped with nothing left to join
        std::jthread next = std::move(queue_.front());
        queue_.pop_front();
        // Unlocked while joining, so Adopt and Idle are not held up by a slow thread.
        lock.unlock();
        next.join();
        lock.lock();
        --unjoined_;
        idle_.notify_all();
    }
}

}  // namespace sylke
