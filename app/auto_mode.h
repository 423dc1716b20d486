#pragma once

namespace sylke {

class CSylkeDlg;

inline constexpr const char* kAutoModeCaption =
    "Sylke MODE AUTOMATIQUE - aucune interaction possible dans ce mode";

// Exit statuses of the unattended run, as diff has them.
enum AutoExitStatus : int {
    kAutoConcordant = 0,  // every delivery made, source and mirror concord
    kAutoDifferent = 1,   // every delivery made, source and mirror differ
    kAutoTrouble = 2,     // a delivery not made, or a folder that could not be read
};

// The unattended sequence: scan, wait, report without messages, wait, end the dialog. Runs on
// a thread of its own; sets the dialog's exit status before it ends the dialog.
void AutoModeThreadProc(CSylkeDlg* dlg);

}  // namespace sylke
