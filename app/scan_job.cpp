/*
 * Runs one scan on its own thread and hands its result back. Run stores the result under the mutex
 * before it sets ended_, so a caller that waits, or that sees Ended(), finds the result in place.
 */
#include "app/scan_job.h"

#include <utility>

#include "core/scan_worker.h"

namespace sylke {

ScanJob::ScanJob(ScanRequest request, bool showMessages)
    : request_(std::move(request)), showMessages_(showMessages) {}

void ScanJob::Run(WorkerEvents& events) {
    ScanResult result = Scan(request_, WorkerAudience{&events, showMessages_}, stop_.get_token());
    {
        const std::lock_guard lock(mutex_);
        result_ = std::move(result);
    }
    ended_.store(true);
    ended_.notify_all();
}

ScanResult ScanJob::TakeResult() {
    const std::lock_guard lock(mutex_);
    return std::exchange(result_, ScanResult{});
}

std::jthread StartScanThread(std::shared_ptr<ScanJob> job, std::unique_ptr<WorkerEvents> events,
                             std::function<void()> onEnded) {
    return std::jthread(
        [job = std::move(job), events = std::move(events), onEnded = std::move(onEnded)] {
            job->Run(*events);
            // Runs after Run has returned, so onEnded can already take the result; events lives as
            // long as this lambda.
            if (onEnded) onEnded();
        });
}

}  // namespace sylke
