#include "app/auto_mode.h"

#include <unistd.h>

#include <QCoreApplication>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "app/output_line.h"
#include "app/sylke_dlg.h"
#include "core/fct.h"
#include "core/prometheus_metrics.h"
#include "core/run_memory.h"
#include "mail/visible_text.h"

namespace sylke {

bool AutoRun::BeginDelivery() {
    int running = kRunning;
    return phase_.compare_exchange_strong(running, kDelivering);
}

bool AutoRun::Finish(std::string verdictLine) {
    const std::lock_guard lock(mutex_);
    int phase = phase_.load();
    while (phase != kCancelled && phase != kFinished)
        if (phase_.compare_exchange_weak(phase, kFinished)) {
            verdictLine_ = std::move(verdictLine);
            return true;
        }
    return false;
}

bool AutoRun::Cancel() {
    int running = kRunning;
    return phase_.compare_exchange_strong(running, kCancelled);
}

std::string AutoRun::VerdictLine() const {
    const std::lock_guard lock(mutex_);
    return verdictLine_;
}

std::string AutoVerdictLine(int status, std::string_view verdict, int troubles) {
    if (status == kAutoTrouble)
        return "sylke: incident: " + std::to_string(troubles) + " problème(s)\n";
    if (verdict.empty()) verdict = status == kAutoConcordant ? "concordant" : "différent";
    // The names in a verdict are shown escaped: a name can neither add a line nor end this one.
    return "sylke: " + VisibleText(verdict) + "\n";
}

namespace {

// Warnings are said and the run goes on; anything the run cannot do without is trouble.
// True when the run can go on.
bool TellSettings(CSylkeDlg* dlg) {
    const SettingsResult& settings = dlg->SettingsRead();
    if (!settings.Readable()) {
        std::error_code ignored;
        const std::string path =
            (std::filesystem::current_path(ignored) / kSettingsFileName).string();
        if (!settings.refusal.empty())
            dlg->ReportTrouble("sylke.ini refusé : " + path + " : " + settings.refusal);
        else
            dlg->ReportTrouble(std::string(settings.openError == ENOENT
                                               ? "sylke.ini absent du dossier courant : "
                                               : "sylke.ini illisible : ") +
                               path + " (" + std::strerror(settings.openError) + ")");
        return false;
    }
    for (const SettingsNote& note : settings.warnings) WriteLine(stderr, FormatSettingsNote(note));
    for (const SettingsNote& note : settings.errors) dlg->ReportTrouble(FormatSettingsNote(note));
    return settings.errors.empty();
}

// The status of a report run; a trouble that nobody has said yet is said here.
int StatusOf(CSylkeDlg* dlg, const ReportOutcome& outcome) {
    if (outcome.delivered && outcome.complete && dlg->TroubleCount() == 0)
        return outcome.concordant ? kAutoConcordant : kAutoDifferent;
    if (dlg->TroubleCount() == 0)
        dlg->ReportTrouble(!outcome.delivered ? "rapport non livré" : "comparaison incomplète");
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

// The metrics of a run that ends with `status`, when the settings ask for them.
void ExportMetrics(CSylkeDlg* dlg, RunRecord run, int status, bool scanned, int differing) {
    const std::string& path = dlg->WatchOptionsRead().prometheusPath;
    if (path.empty()) return;
    RunMetrics metrics{PairName(), std::move(run), scanned, differing, 0};
    metrics.run.outcome = status == kAutoTrouble ? RunOutcome::Trouble : metrics.run.outcome;
    metrics.troubleLines = dlg->TroubleCount();
    if (std::string error = WritePrometheusFile(path, metrics); !error.empty())
        dlg->ReportTrouble(error);
}

void End(CSylkeDlg* dlg, int status, std::string_view verdict) {
    dlg->SetExitStatus(status);
    if (dlg->AutoRunState().Finish(AutoVerdictLine(status, verdict, dlg->TroubleCount())))
        dlg->EndDialog(0);
}

}  // namespace

void AutoModeThreadProc(CSylkeDlg* dlg) {
    dlg->SetCaption(kAutoModeCaption);
    dlg->DisableWindow();
    const auto began = std::chrono::steady_clock::now();
    const auto seconds = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    };
    // A run that never scanned still exports its trouble.
    const auto endBeforeScan = [&] {
        RunRecord run;
        run.time = std::time(nullptr);
        run.durationSeconds = seconds();
        ExportMetrics(dlg, run, kAutoTrouble, false, 0);
        End(dlg, kAutoTrouble, {});
    };
    if (!TellSettings(dlg)) {
        return endBeforeScan();
    }

    const std::time_t start = std::time(nullptr);
    // No scan: the Scanner action has said why (a folder field empty, no thread).
    const std::shared_ptr<ScanJob> scan = dlg->RunScanAction();
    if (!scan) {
        return endBeforeScan();
    }
    scan->Wait();
    dlg->ClearScanIfCurrent(scan);
    dlg->StoreElapsedSeconds(static_cast<std::int64_t>(std::time(nullptr) - start));
    // Listings of a scan stopped by the closing window are partial: nothing is delivered.
    if (!dlg->AutoRunState().BeginDelivery()) return;

    // The history is read before the report, which says what fell since the last run.
    const ListingSnapshot listings = dlg->SnapshotListings();
    RunRecord run = RecordOfScan(listings);
    const WatchOptions& watch = dlg->WatchOptionsRead();
    std::optional<RunHistory> history;
    if (!watch.historyPath.empty()) {
        RunHistory::Opened opened = RunHistory::Open(watch.historyPath);
        if (opened.history) history = std::move(opened.history);
        else dlg->ReportTrouble(opened.error);
    }
    std::string trouble;
    const RunRecall recall =
        Recall(history ? &*history : nullptr, run, watch.shrinkPercent, trouble);
    if (!trouble.empty()) dlg->ReportTrouble(trouble);
    dlg->SetReportMemory({recall.alarm, recall.sinceLastHtml});

    WorkerParams s_autoReportParams{dlg, 0};
    const ReportOutcome outcome = ReportThreadProc(&s_autoReportParams);
    int status = StatusOf(dlg, outcome);
    std::string verdict = outcome.verdict;
    if (status != kAutoTrouble && outcome.alarm) {
        verdict = "alerte: " + recall.alarm +
                  (status == kAutoDifferent && !verdict.empty() ? "; " + verdict : std::string());
        status = kAutoDifferent;
    }
    run.time = std::time(nullptr);
    run.durationSeconds = seconds();
    run.outcome = OutcomeOf(status, outcome.alarm);
    if (history) {
        if (std::string error = history->Append(run); !error.empty()) {
            dlg->ReportTrouble(error);
            status = kAutoTrouble;
        }
    }
    ExportMetrics(dlg, std::move(run), status, true, outcome.differingRows);
    if (dlg->TroubleCount() > 0) status = kAutoTrouble;
    End(dlg, status, verdict);
}

AutoRunEnd EndAutoRun(CSylkeDlg& dialog, std::chrono::milliseconds bound) {
    const bool cancelled = dialog.AutoRunState().Cancel();
    if (cancelled) {
        dialog.ReportTrouble("exécution annulée : la fenêtre a été fermée avant la fin");
        dialog.SetExitStatus(kAutoTrouble);
    }
    // The delivery's calls to the window are served until it has ended; the mail client's
    // own time-outs bound it.
    while (!cancelled && !dialog.AutoRunState().Finished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    AutoRunEnd end;
    end.stopped = dialog.StopScans(bound);
    end.verdictLine = cancelled ? AutoVerdictLine(kAutoTrouble, {}, dialog.TroubleCount())
                                : dialog.AutoRunState().VerdictLine();
    return end;
}

}  // namespace sylke
