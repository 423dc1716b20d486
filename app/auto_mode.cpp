#include "app/auto_mode.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>

#include "app/output_line.h"
#include "core/prometheus_metrics.h"
#include "core/run_memory.h"
#include "core/scan_worker.h"
#include "delivery/report_worker.h"
#include "mail/visible_text.h"

namespace sylke {

std::string AutoVerdictLine(int status, std::string_view verdict, int troubles) {
    if (status == kAutoTrouble)
        return "sylke: incident: " + std::to_string(troubles) + " problème(s)\n";
    if (verdict.empty()) verdict = status == kAutoConcordant ? "concordant" : "différent";
    // The names in a verdict are shown escaped: a name can neither add a line nor end this one.
    return "sylke: " + VisibleText(verdict) + "\n";
}

// What the workers of an unattended run say: trouble becomes its line, a box the line it
// would have been, and the rows and status go on to the window that watches, if any.
class AutoRun::Events final : public WorkerEvents {
  public:
    explicit Events(AutoRun& run) : run_(run) {}
    void RowListed(ListingId listing, const ListingRow& row) override {
        if (run_.watcher_ != nullptr) run_.watcher_->RowListed(listing, row);
    }
    void Status(std::string_view text) override {
        if (run_.watcher_ != nullptr) run_.watcher_->Status(text);
    }
    void Trouble(std::string_view what) override { run_.Trouble(what); }
    void ShowMessage(std::string_view text, std::string_view caption, MessageIcon) override {
        WriteLine(stderr, std::string(caption) + ": " + std::string(text));
    }

  private:
    AutoRun& run_;
};

AutoRun::AutoRun(SettingsResult settingsRead, SettingsRecord settings)
    : settingsRead_(std::move(settingsRead)), settings_(std::move(settings)) {}

void AutoRun::Trouble(std::string_view what) {
    troubles_.fetch_add(1);
    WriteTroubleLine(what);
}

namespace {

// The status of a report run; a trouble that nobody has said yet is said here.
int StatusOf(const ReportOutcome& outcome, int troubles, const std::function<void(std::string_view)>& trouble) {
    if (outcome.delivered && outcome.complete && troubles == 0)
        return outcome.concordant ? kAutoConcordant : kAutoDifferent;
    if (troubles == 0) trouble(!outcome.delivered ? "rapport non livré" : "comparaison incomplète");
    return kAutoTrouble;
}

RunOutcome OutcomeOf(int status, bool alarm) {
    if (status == kAutoTrouble) return RunOutcome::Trouble;
    if (alarm) return RunOutcome::Alarm;
    return status == kAutoConcordant ? RunOutcome::Concordant : RunOutcome::Different;
}

// The pair's name for the metrics: the folder that holds its sylke.ini, as the packaged
// service's instances are named.
std::string PairName() {
    std::error_code ignored;
    const std::string name = std::filesystem::current_path(ignored).filename().string();
    return name.empty() ? std::string("sylke") : name;
}

}  // namespace

// Warnings are said and the run goes on; anything the run cannot do without is trouble.
bool AutoRun::TellSettings() {
    const SettingsResult& settings = settingsRead_;
    if (!settings.Readable()) {
        std::error_code ignored;
        const std::string path =
            (std::filesystem::current_path(ignored) / kSettingsFileName).string();
        if (!settings.refusal.empty())
            Trouble("sylke.ini refusé : " + path + " : " + settings.refusal);
        else
            Trouble(std::string(settings.openError == ENOENT ? "sylke.ini absent du dossier courant : "
                                                             : "sylke.ini illisible : ") +
                    path + " (" + std::strerror(settings.openError) + ")");
        return false;
    }
    for (const SettingsNote& note : settings.warnings) WriteLine(stderr, FormatSettingsNote(note));
    for (const SettingsNote& note : settings.errors) Trouble(FormatSettingsNote(note));
    return settings.errors.empty();
}

bool AutoRun::BeginDelivery() {
    int running = kRunning;
    return phase_.compare_exchange_strong(running, kDelivering);
}

bool AutoRun::Cancel() {
    int running = kRunning;
    if (!phase_.compare_exchange_strong(running, kCancelled)) return false;
    stop_.request_stop();
    Trouble("exécution annulée : la fenêtre a été fermée avant la fin");
    // Said now: a run stuck in a file system call may never reach End, and the process then
    // ends without it.
    const std::lock_guard lock(mutex_);
    exitStatus_.store(kAutoTrouble);
    verdictLine_ = AutoVerdictLine(kAutoTrouble, {}, troubles_.load());
    return true;
}

void AutoRun::End(int status, std::string_view verdict) {
    const std::string line = AutoVerdictLine(status, verdict, troubles_.load());
    int phase = phase_.load();
    bool finished = false;
    while (phase != kCancelled && !finished) finished = phase_.compare_exchange_weak(phase, kFinished);
    {
        const std::lock_guard lock(mutex_);
        if (finished) {
            exitStatus_.store(status);
            verdictLine_ = line;
        } else {
            exitStatus_.store(kAutoTrouble);
            verdictLine_ = AutoVerdictLine(kAutoTrouble, {}, troubles_.load());
        }
        ended_ = true;
    }
    endedCv_.notify_all();
    if (finished && onFinished_) onFinished_();
}

bool AutoRun::WaitEnded(std::chrono::milliseconds bound) const {
    std::unique_lock lock(mutex_);
    return endedCv_.wait_for(lock, bound, [this] { return ended_; });
}

bool AutoRun::Ended() const {
    const std::lock_guard lock(mutex_);
    return ended_;
}

std::string AutoRun::VerdictLine() const {
    const std::lock_guard lock(mutex_);
    return verdictLine_;
}

void AutoRun::Run() {
    Events events(*this);
    const auto began = std::chrono::steady_clock::now();
    const auto seconds = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    };
    const WatchOptions& watch = settings_.watch;
    // The metrics of a run that ends with `status`, when the settings ask for them.
    const auto exportMetrics = [&](RunRecord run, int status, bool scanned, int differing) {
        if (watch.prometheusPath.empty()) return;
        RunMetrics metrics{PairName(), std::move(run), scanned, differing, 0};
        metrics.run.outcome = status == kAutoTrouble ? RunOutcome::Trouble : metrics.run.outcome;
        metrics.troubleLines = troubles_.load();
        if (std::string error = WritePrometheusFile(watch.prometheusPath, metrics); !error.empty())
            Trouble(error);
    };
    // A run that never scanned still exports its trouble.
    const auto endBeforeScan = [&] {
        RunRecord run;
        run.time = std::time(nullptr);
        run.durationSeconds = seconds();
        exportMetrics(run, kAutoTrouble, false, 0);
        End(kAutoTrouble, {});
    };
    if (!TellSettings()) return endBeforeScan();
    const SavedSettings& values = settings_.values;
    if (values.source.empty() || values.mirror.empty()) {
        Trouble("Selectionner un dossier source et destination : source ou mirroir manque dans sylke.ini");
        return endBeforeScan();
    }

    const ScanResult scan =
        ScanThreadProc(ScanRequestOf(values, true), WorkerParams{&events, 0}, stop_.get_token());
    if (onScanned_ && !stop_.stop_requested()) onScanned_(scan);
    // Listings of a scan stopped by the closing window are partial: nothing is delivered.
    if (!BeginDelivery()) return End(kAutoTrouble, {});

    // The history is read before the report, which says what fell since the last run.
    // The figures per folder serve the history and the metrics alone.
    const bool remembered = !watch.historyPath.empty() || !watch.prometheusPath.empty();
    RunRecord run = remembered ? RecordOfScan(scan) : RunRecord{};
    std::optional<RunHistory> history;
    if (!watch.historyPath.empty()) {
        RunHistory::Opened opened = RunHistory::Open(watch.historyPath);
        if (opened.history) history = std::move(opened.history);
        else Trouble(opened.error);
    }
    std::string trouble;
    const RunRecall recall =
        Recall(history ? &*history : nullptr, run, watch.shrinkPercent, trouble, watch.windowDays);
    if (!trouble.empty()) Trouble(trouble);
    if (!recall.note.empty()) WriteLine(stderr, recall.note);

    ReportRequest request = ReportRequestOf(values);
    request.memory = {recall.alarm, recall.sinceLastHtml};
    const WorkerParams s_autoReportParams{&events, 0};
    const ReportOutcome outcome = ReportThreadProc(request, scan, s_autoReportParams);
    int status = StatusOf(outcome, troubles_.load(), [this](std::string_view what) { Trouble(what); });
    std::string verdict = outcome.verdict;
    if (status != kAutoTrouble && outcome.alarm) {
        verdict = "alerte: " + recall.alarm +
                  (status == kAutoDifferent && !verdict.empty() ? "; " + verdict : std::string());
        status = kAutoDifferent;
    }
    run.time = std::time(nullptr);
    run.durationSeconds = seconds();
    run.outcome = OutcomeOf(status, outcome.alarm);
    run.alarm = !recall.falls.empty();
    if (history) {
        if (std::string error = history->Append(run); !error.empty()) {
            Trouble(error);
            status = kAutoTrouble;
        }
    }
    exportMetrics(std::move(run), status, true, outcome.differingRows);
    if (troubles_.load() > 0) status = kAutoTrouble;
    End(status, verdict);
}

void AutoModeThreadProc(AutoRun* run) { run->Run(); }

}  // namespace sylke
