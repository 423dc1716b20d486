#include "app/auto_mode.h"

#include <ctime>

#include "app/sylke_dlg.h"
#include "core/fct.h"

namespace sylke {

void AutoModeThreadProc(CSylkeDlg* dlg) {
    dlg->SetCaption(kAutoModeCaption);
    dlg->DisableWindow();
    const std::time_t start = std::time(nullptr);
    dlg->RunScanAction();
    if (const std::shared_ptr<ScanJob> scan = dlg->CurrentScan()) {
        scan->Wait();
        dlg->ClearScanIfCurrent(scan);
    } else {
        dlg->ReportTrouble("aucun scan : le dossier source ou mirroir manque dans sylke.ini");
    }
    dlg->StoreElapsedSeconds(static_cast<std::int64_t>(std::time(nullptr) - start));

    WorkerParams s_autoReportParams{dlg, 0};
    const ReportOutcome outcome = ReportThreadProc(&s_autoReportParams);

    int status = outcome.concordant ? kAutoConcordant : kAutoDifferent;
    if (!outcome.delivered || dlg->TroubleCount() > 0) status = kAutoTrouble;
    dlg->SetExitStatus(status);
    dlg->EndDialog(0);
}

}  // namespace sylke
