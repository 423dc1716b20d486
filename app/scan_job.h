#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>

#include "core/view.h"

namespace sylke {

// One run of the scan worker. The dialog's `m_hScanThread` holds the running one.
class ScanJob {
  public:
    // Starts ScanThreadProc at once with its own copy of `params`.
    explicit ScanJob(WorkerParams params);
    ScanJob(const ScanJob&) = delete;
    ScanJob& operator=(const ScanJob&) = delete;
    ~ScanJob();

    void RequestStop() { stop_.request_stop(); }
    bool StopRequested() const { return stop_.stop_requested(); }
    // Blocks until the worker has returned. Never call it on the GUI thread.
    void Wait() const { ended_.wait(false); }
    bool Ended() const { return ended_.load(); }
    // Only the timing companion joins the worker.
    void JoinWorker();

  private:
    WorkerParams params_;
    std::atomic<bool> ended_{false};
    std::jthread worker_;
    std::stop_source stop_;
};

struct ScanTimer {
    std::shared_ptr<ScanJob>* phThread = nullptr;  // touched on the GUI thread only
    std::atomic<std::int64_t> elapsedSeconds{0};
};

// The timing companion: waits for `job`'s worker, stores the whole seconds it took, then
// asks `clearIfCurrent` (which must carry it to the GUI thread) to clear the running scan
// only if it is still `job`.
void ScanTimerThreadProc(ScanTimer* timer, std::shared_ptr<ScanJob> job,
                         const std::function<void(std::shared_ptr<ScanJob>)>& clearIfCurrent);

}  // namespace sylke
