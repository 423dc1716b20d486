#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>

namespace sylke {

class CSylkeDlg;

inline constexpr const char* kAutoModeCaption =
    "Sylke MODE AUTOMATIQUE - aucune interaction possible dans ce mode";

// Exit statuses of the unattended run, as diff has them.
enum AutoExitStatus : int {
    kAutoConcordant = 0,  // every delivery made, source and mirror concord
    kAutoDifferent = 1,   // every delivery made, source and mirror differ
    kAutoTrouble = 2,     // a delivery not made, a total short, nothing to compare, ...
};

// How an unattended run ended: by its own sequence, or by the window closing first. A close
// before the delivery began cancels the run; once it has begun, the delivery is let finish.
class AutoRun {
  public:
    // The delivery begins; false when the window was closed before.
    bool BeginDelivery();
    // The sequence has ended with `verdictLine`; false when the window was closed before.
    bool Finish(std::string verdictLine);
    // The window has closed; true when the sequence was still before its delivery, which
    // cancels it.
    bool Cancel();
    bool Cancelled() const { return phase_.load() == kCancelled; }
    bool Finished() const { return phase_.load() == kFinished; }
    std::string VerdictLine() const;

  private:
    enum Phase : int { kRunning, kDelivering, kFinished, kCancelled };
    std::atomic<int> phase_{kRunning};
    mutable std::mutex mutex_;
    std::string verdictLine_;
};

// The line that ends every unattended run on standard output, for a log to grep:
// "sylke: concordant: ...", "sylke: différent: ..." or "sylke: incident: 2 problème(s)".
std::string AutoVerdictLine(int status, std::string_view verdict, int troubles);

// The unattended sequence: say what the settings file could not give, scan, wait, report
// without messages, wait, end the dialog. Runs on a thread of its own; sets the dialog's exit
// status before it ends the dialog. A window closed meanwhile cancels it before the report.
void AutoModeThreadProc(CSylkeDlg* dlg);

// Once the window has closed, by the sequence's end or by a person: a run still before its
// delivery is cancelled (trouble, nothing delivered), a delivery under way is waited for;
// then what still runs is stopped within `bound`. GUI thread.
struct AutoRunEnd {
    std::string verdictLine;
    bool stopped = true;  // false when a worker did not end within the bound
};
AutoRunEnd EndAutoRun(CSylkeDlg& dialog, std::chrono::milliseconds bound);

}  // namespace sylke
