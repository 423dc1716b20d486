#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "core/walk/walk_node.h"

namespace sylke {

// What the meter reads of the calling thread: its wall clock (cheap, read often) and, once per
// look, its CPU time, its time ready to run but preempted, and how often it was put to sleep.
// A test gives a scripted clock.
class ThreadClock {
  public:
    struct Usage {
        std::chrono::nanoseconds cpu{0};
        std::chrono::nanoseconds preempted{0};  // runnable, waiting for a CPU (0 if unknown)
        long sleeps = 0;                        // voluntary context switches
        bool fromScheduler = false;             // cpu and preempted are the scheduler's own count
    };
    virtual ~ThreadClock() = default;
    virtual std::chrono::nanoseconds Wall() = 0;
    virtual Usage ThreadUsage() = 0;
    // The calling thread's own clocks.
    static ThreadClock& System();
};

// Tells, every few milliseconds of a walker thread's wall time, whether the thread spent most
// of it blocked in the file system: the wall time minus its CPU time, its waits for work on
// the pile left out; and how many more threads the CPU time it left idle could run. On a network
// share where each lstat is a round trip, more threads keep more requests in flight; on a warm
// local tree the threads hardly block and the pool keeps its start size. A thread preempted on a
// busy machine also shows wall time without CPU time: the scheduler's count of that time is left
// out where the kernel keeps it, and a look needs a few sleeps besides the waits for work before it
// counts as blocked.
class WaitMeter {
  public:
    static constexpr std::chrono::milliseconds kLookInterval{10};
    // Blocked for at least this share of the time it had work and was not preempted.
    static constexpr double kBlockedShare = 0.5;
    static constexpr long kMinSleeps = 2;
    // The most threads one look asks for: a pool that starts at 2 reaches 16 within two looks
    // of its threads, and a brief stall does not fill it at once.
    static constexpr unsigned kMaxStep = 4;

    explicit WaitMeter(ThreadClock& clock = ThreadClock::System());
    // Around each wait for work on the pile.
    void WaitForWorkBegins();
    void WaitForWorkEnds();
    // Often (each listing block, every few entries, each folder): once a look interval has
    // passed, the threads to add (0 unless the thread was mostly blocked during it: its
    // blocked time over its CPU time, 1 to kMaxStep); the next look starts then.
    unsigned Look();

  private:
    void Restart(std::chrono::nanoseconds wall, const ThreadClock::Usage& usage);

    ThreadClock& clock_;
    std::chrono::nanoseconds lookStart_{0};
    ThreadClock::Usage usageStart_;
    std::chrono::nanoseconds waitStart_{0};
    std::chrono::nanoseconds waitedForWork_{0};
    long waitsForWork_ = 0;
};

// The folders still to list, last in first out, so that the walk stays deep and narrow and
// few descriptors are open at once.
class WorkPile {
  public:
    explicit WorkPile(std::stop_token stop) : stop_(std::move(stop)) {}
    // Moves the batch onto the pile and wakes a waiting thread.
    void Push(std::vector<WalkNodePtr>& batch);
    // Waits for a folder; null once the pile is closed or the stop is requested.
    WalkNodePtr Pop(WaitMeter& meter);
    // A folder if one is there, without waiting.
    WalkNodePtr TryPop();
    // No more work will be asked for: waiting threads return.
    void Close();
    void Wake();

  private:
    std::stop_token stop_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<WalkNodePtr> todo_;
    int idle_ = 0;
    bool closed_ = false;
};

// The threads of a walk. It starts with a few and grows, up to a bound, when asked; a thread
// that the system refuses to create is done without.
class WalkPool {
  public:
    WalkPool(unsigned maxThreads, std::function<void()> work)
        : maxThreads_(maxThreads), work_(std::move(work)) {}
    WalkPool(const WalkPool&) = delete;
    WalkPool& operator=(const WalkPool&) = delete;
    ~WalkPool() { JoinAll(); }

    // One more thread unless the pool is full or closed; false when none was added.
    bool Grow();
    // Refuses growth from now on and joins every thread (the work must be ending).
    void JoinAll();
    unsigned Size();
    // The most threads it has run at once.
    unsigned Peak();

  private:
    unsigned maxThreads_;
    std::function<void()> work_;
    std::mutex mutex_;
    bool closed_ = false;
    unsigned peak_ = 0;
    std::vector<std::jthread> threads_;
};

}  // namespace sylke
