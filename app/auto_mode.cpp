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

void End(CSylkeDlg* dlg, int status, std::string_view verdict) {
    dlg->SetExitStatus(status);
    if (dlg->AutoRunState().Finish(AutoVerdictLine(status, verdict, dlg->TroubleCount())))
        dlg->EndDialog(0);
}

}  // namespace

void AutoModeThreadProc(CSylkeDlg* dlg) {
    dlg->SetCaption(kAutoModeCaption);
    dlg->DisableWindow();
    if (!TellSettings(dlg)) return End(dlg, kAutoTrouble, {});

    const std::time_t start = std::time(nullptr);
    // No scan: the Scanner action has said why (a folder field empty, no thread).
    const std::shared_ptr<ScanJob> scan = dlg->RunScanAction();
    if (!scan) return End(dlg, kAutoTrouble, {});
    scan->Wait();
    dlg->ClearScanIfCurrent(scan);
    dlg->StoreElapsedSeconds(static_cast<std::int64_t>(std::time(nullptr) - start));
    // Listings of a scan stopped by the closing window are partial: nothing is delivered.
    if (!dlg->AutoRunState().BeginDelivery()) return;

    WorkerParams s_autoReportParams{dlg, 0};
    const ReportOutcome outcome = ReportThreadProc(&s_autoReportParams);
    End(dlg, StatusOf(dlg, outcome), outcome.verdict);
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
