#include "app/scan_job.h"

#include <ctime>

#include "core/fct.h"

namespace sylke {

ScanJob::ScanJob(WorkerParams params)
    : params_(params),
      worker_([this](std::stop_token stop) {
          ScanThreadProc(&params_, std::move(stop));
          ended_.store(true);
          ended_.notify_all();
      }),
      stop_(worker_.get_stop_source()) {}

ScanJob::~ScanJob() {
    // A finished scan is not stopped afterwards: its last status text must still show.
    if (worker_.joinable()) {
        RequestStop();
        worker_.join();
    }
}

void ScanJob::JoinWorker() {
    if (worker_.joinable()) worker_.join();
}

void ScanTimerThreadProc(ScanTimer* timer, std::shared_ptr<ScanJob> job,
                         const std::function<void(std::shared_ptr<ScanJob>)>& clearIfCurrent) {
    const std::int64_t start = std::time(nullptr);
    job->JoinWorker();
    // Stored before the flag is cleared: whoever finds no scan running reads a whole duration.
    timer->elapsedSeconds.store(std::int64_t{std::time(nullptr)} - start);
    clearIfCurrent(std::move(job));
}

}  // namespace sylke
