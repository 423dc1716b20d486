#include "app/watched_run.h"

#include "app/sylke_dlg.h"

namespace sylke {

WatchedRun::WatchedRun(AutoRun& run, CSylkeDlg& dialog) : run_(run) {
    dialog.ShowSettings(run.RunSettings());
    run.SetWatcher(&dialog.AutoRunWatcher());
    run.SetOnScanned([&dialog](const ScanResult& result) { dialog.ShowRunResult(result); });
    run.SetOnFinished([&dialog] { dialog.EndFromRun(); });
    thread_ = std::jthread([&run] { run.Run(); });
}

WatchedRun::~WatchedRun() {
    // A thread that did not end in time is left to the process's end, which does not wait.
    if (!ended_ && thread_.joinable()) thread_.detach();
}

bool WatchedRun::End(std::chrono::milliseconds bound) {
    // Once the delivery has begun, or the run has ended, the thread ends of itself.
    ended_ = !run_.Cancel() || run_.WaitEnded(bound);
    if (ended_) thread_.join();
    return ended_;
}

}  // namespace sylke
