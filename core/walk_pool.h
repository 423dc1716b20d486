#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "core/walk_node.h"

namespace sylke {

// Tells, every few folders, whether the calling thread was put to sleep often while it listed
// them: that is a thread waiting for the disk (a thread that is only preempted is not put to
// sleep, and its sleeps while it waits for work are subtracted).
class WaitMeter {
public:
    WaitMeter();
    void NoteWaitForWork() { ++waitsForWork_; }
    // After each folder; true when the last few mostly waited.
    bool FolderDone();

private:
    static constexpr int kFoldersPerLook = 32;
    int folders_ = 0;
    long lastSleeps_;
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
