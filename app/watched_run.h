#pragma once

#include <chrono>
#include <thread>

#include "run/auto_mode.h"

namespace sylke {

class CSylkeDlg;

// An unattended run on a thread of its own while its window watches: the window shows the
// settings, the rows as they come and the result, and ends when the run has finished.
class WatchedRun {
  public:
    // Shows the run's settings in `dialog` and starts the run.
    WatchedRun(AutoRun& run, CSylkeDlg& dialog);
    WatchedRun(const WatchedRun&) = delete;
    WatchedRun& operator=(const WatchedRun&) = delete;
    ~WatchedRun();

    // Once the window has closed, by the run's end or by a person: a run still before its
    // delivery is cancelled and given `bound` to stop; a delivery under way is waited for,
    // asleep (the mail client's time-outs bound it). True when the run's thread has ended.
    bool End(std::chrono::milliseconds bound);

  private:
    AutoRun& run_;
    std::jthread thread_;
    bool ended_ = false;
};

}  // namespace sylke
