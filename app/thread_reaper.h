#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>

namespace sylke {

// Joins finished threads on a thread of its own, so that the GUI thread never waits for one.
// Its destructor joins every thread handed over.
class ThreadReaper {
  public:
    ThreadReaper();
    ThreadReaper(const ThreadReaper&) = delete;
    ThreadReaper& operator=(const ThreadReaper&) = delete;
    ~ThreadReaper();

    void Adopt(std::jthread thread);
    // True when every thread handed over has been joined.
    bool Idle() const;
    // Waits until Idle(), at most `bound`; true when it is.
    bool WaitIdle(std::chrono::milliseconds bound) const;

  private:
    void Run(std::stop_token stop);

    mutable std::mutex mutex_;
    std::condition_variable_any wake_;
    mutable std::condition_variable idle_;
    std::deque<std::jthread> queue_;
    std::size_t unjoined_ = 0;
    std::jthread thread_;  // last: starts after the members it uses
};

}  // namespace sylke
