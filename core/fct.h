#pragma once

#include <cstdint>
#include <stop_token>
#include <string>

#include "core/view.h"

namespace sylke {

// Total apparent size in bytes of everything below `path`, at any depth. Each finished
// sub-folder is reported to `statusWindow` in post-order; a folder that cannot be opened
// counts 0 and, with `showMessages`, shows "Repertoire inexistant !". Returns at once when
// `stop` is requested. An absent path gives 0.
std::int64_t GetFolderSize(const char* path, WalkObserver& statusWindow, bool showMessages,
                           std::stop_token stop = {});

// The scan worker: lists the source root, then the mirror root, one row per first-level
// sub-folder in name order, then shows "Scan terminé".
int ScanThreadProc(WorkerParams* params, std::stop_token stop);

// The envelope sender of every report mail; the "From :" field only fills the header line.
inline constexpr const char* kReportSenderAddress = "sylke@localhost.localdomain";

// What a report run achieved, for the unattended mode's exit status.
struct ReportOutcome {
    bool delivered = false;   // every delivery that the check boxes ask for was made
    bool concordant = false;  // every row paired, exact totals and file counts equal
    bool complete = false;    // something to compare, and no total short
    std::string verdict;      // one line for a log: "concordant: ...", "différent: ..."
};

// The report worker: checks its inputs, builds the concordance report from one snapshot of
// both listings, mails it when "Email" is ticked, then writes it when "Fichier" is ticked.
ReportOutcome ReportThreadProc(WorkerParams* params);

}  // namespace sylke
