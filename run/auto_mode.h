#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/history/prometheus_metrics.h"
#include "core/history/run_record.h"
#include "core/report/run_verdict.h"
#include "core/scan_result.h"
#include "core/unique_fd.h"
#include "core/worker_events.h"
#include "settings/settings_reader.h"

namespace sylke {

struct ReportOutcome;

inline constexpr const char* kAutoModeCaption =
    "Sylke MODE AUTOMATIQUE - aucune interaction possible dans ce mode";

// Exit statuses of the unattended run, as diff has them.
enum AutoExitStatus : int {
    kAutoConcordant = 0,  // every delivery made, source and mirror concord
    kAutoDifferent = 1,   // every delivery made, source and mirror differ
    kAutoTrouble = 2,     // a delivery not made, a total short, nothing to compare, ...
};

// The line that ends every unattended run on standard output, for a log to grep:
// "sylke: concordant: ...", "sylke: différent: ..." or "sylke: incident: 2 problème(s)".
std::string AutoVerdictLine(int status, std::string_view verdict, int troubles);
// The line of a run ended by `signal`: "sylke: incident: interrompu (SIGTERM)".
std::string InterruptedVerdictLine(int signal);

// The unattended run, one step after the other on one thread: settings, scan, history,
// report, delivery, metrics, verdict. It needs no window; a window may watch it (its rows and
// status) and end it by closing: a close before the delivery began cancels the run, once it
// has begun the delivery is let finish. Trouble lines go to standard error as they come.
class AutoRun {
  public:
    explicit AutoRun(SettingsRead read);
    AutoRun(const AutoRun&) = delete;
    AutoRun& operator=(const AutoRun&) = delete;

    // Told the scan's rows and status; set before the run starts. It must outlive the run.
    void SetWatcher(WorkerEvents* watcher) { watcher_ = watcher; }
    // Called on the run's thread with the scan's result, once the scan has ended unstopped.
    void SetOnScanned(std::function<void(const ScanResult&)> onScanned) {
        onScanned_ = std::move(onScanned);
    }
    // Called on the run's thread once the run has finished by itself.
    void SetOnFinished(std::function<void()> onFinished) { onFinished_ = std::move(onFinished); }

    // The whole run, on the calling thread.
    void Run();

    // The window has closed. True when the run was still before its delivery: it is cancelled
    // (trouble, nothing delivered) and its scan told to stop.
    bool Cancel();
    // A terminating signal came: the run stops as trouble. No delivery begins any more, the
    // scan is told to stop, and the run closes with a history row and metrics that say so.
    void Interrupt(int signal);
    // Closes an interrupted run from another thread when the run does not close by itself in
    // time; false when the run is closing already.
    bool CloseInterrupted();
    // Waits until Run has returned, at most `bound`; true when it has.
    bool WaitEnded(std::chrono::milliseconds bound) const;
    bool Ended() const;

    // Once ended: the exit status, and the verdict line that goes with it.
    int ExitStatus() const { return exitStatus_.load(); }
    std::string VerdictLine() const;
    int TroubleCount() const { return troubles_.load(); }
    const Settings& RunSettings() const { return settings_; }

  private:
    class Events;
    struct Memory;
    void EndBeforeScan();
    Memory Remember(const ScanResult& scan);
    void Close(const ScanResult& scan, const ReportOutcome& outcome, Memory& memory);
    void Trouble(std::string_view what);
    bool TellSettings();
    bool BeginDelivery();
    void End(int status, std::string_view verdict);
    std::string TroubleVerdictLine() const;
    double Seconds() const;
    // Only one thread closes a run: the run itself, or the signal's when the run is stuck.
    bool ClaimClosing() { return !closing_.exchange(true); }
    [[noreturn]] static void WaitForTheProcessEnd();
    void CloseAsInterrupted();
    void StartMetrics();
    void ExportMetrics(RunMetrics metrics, int status);
    void WriteJson(const ScanResult& scan, const RunVerdict& decided);

    enum Phase : int { kRunning, kDelivering, kFinished, kCancelled };
    const SettingsNotes settingsNotes_;
    const Settings settings_;
    const MetricsPair pair_;
    const std::int64_t startTime_;
    const std::chrono::steady_clock::time_point began_;
    WorkerEvents* watcher_ = nullptr;
    std::function<void(const ScanResult&)> onScanned_;
    std::function<void()> onFinished_;
    std::stop_source stop_;
    std::atomic<int> phase_{kRunning};
    std::atomic<int> troubles_{0};
    std::atomic<int> exitStatus_{kAutoTrouble};
    std::atomic<int> interrupted_{0};  // the signal that stopped the run, or 0
    std::atomic<bool> closing_{false};
    std::atomic<bool> metricsRefused_{false};  // said once; not tried again
    mutable std::mutex mutex_;
    mutable std::condition_variable endedCv_;
    bool ended_ = false;
    std::string verdictLine_;
    // The alarm judged on what the run read whole, said above a trouble verdict too.
    mutable std::mutex alarmMutex_;
    std::string alarmInTrouble_;
    std::vector<std::string> troubleTexts_;  // guarded by alarmMutex_, as said
};

// SIGTERM, SIGINT and SIGHUP end the run within a second as trouble (AutoRun::Interrupt): a
// thread of its own takes them. Made before any other thread, which inherits the signals
// blocked; they stay blocked to the process's end, so a late one cannot kill it half way.
class InterruptWatch {
  public:
    explicit InterruptWatch(AutoRun& run);
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;
    ~InterruptWatch();

  private:
    void Watch(AutoRun& run) const;
    UniqueFd signals_;
    UniqueFd wake_;
    std::jthread thread_;
};

}  // namespace sylke
