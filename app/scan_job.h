#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "core/scan_request.h"
#include "core/scan_result.h"
#include "core/worker_events.h"

namespace sylke {

// One run of the scan worker: its request, its stop and, once it has ended, its result. The
// dialog's `runningScan_` holds the running one.
class ScanJob {
  public:
    ScanJob(ScanRequest request, bool showMessages);
    ScanJob(const ScanJob&) = delete;
    ScanJob& operator=(const ScanJob&) = delete;

    void RequestStop() { stop_.request_stop(); }
    bool StopRequested() const { return stop_.stop_requested(); }
    std::stop_token StopToken() const { return stop_.get_token(); }
    // The worker's body, on its own thread: runs the scan, keeps the result, marks the
    // end. Called once.
    void Run(WorkerEvents& events);
    // Blocks until the worker has ended.
    void Wait() const { ended_.wait(false); }
    bool Ended() const { return ended_.load(); }
    // The whole result, once Ended(); a second call gets an empty one.
    ScanResult TakeResult();

  private:
    const ScanRequest request_;
    const bool showMessages_;
    std::stop_source stop_;
    std::mutex mutex_;
    ScanResult result_;
    std::atomic<bool> ended_{false};
};

// Starts `job` on a thread of its own, telling `events` (kept alive with the thread) what it
// finds; `onEnded` runs on that thread once the result is ready.
std::jthread StartScanThread(std::shared_ptr<ScanJob> job, std::unique_ptr<WorkerEvents> events,
                             std::function<void()> onEnded);

}  // namespace sylke
