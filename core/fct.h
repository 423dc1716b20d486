#pragma once

#include <cstdint>
#include <stop_token>
#include <string>

#include "core/view.h"

namespace sylke {

// Total apparent size in bytes of everything below `path`, at any depth. Each finished
// sub-folder is reported to `statusWindow` in post-order; whatever cannot be looked at is
// reported as Unreadable and counts 0, and a folder that cannot be opened shows, with
// `showMessages`, "Repertoire inexistant !". Returns at once when
// `stop` is requested. An absent path gives 0.
std::int64_t GetFolderSize(const char* path, WalkObserver& statusWindow, bool showMessages,
                           std::stop_token stop = {});

// An errno in plain French with its name, e.g. "accès refusé (EACCES)".
std::string ErrorText(int error);
// Why a total is short: a folder that could not be opened or listed (`entries` 0), or
// `entries` of its entries that could not be examined.
std::string ShortTotalReason(int error, std::int64_t entries);

// The scan worker: lists the source root, then the mirror root, one row per first-level
// sub-folder in name order with its exact total and file count, then the root's summary
// (files directly in it, short totals), then shows "Scan terminé".
int ScanThreadProc(WorkerParams* params, std::stop_token stop);

// The envelope sender of every report mail; the "From :" field only fills the header line.
inline constexpr const char* kReportSenderAddress = "sylke@localhost.localdomain";

// What a report run achieved, for the unattended mode's exit status.
struct ReportOutcome {
    bool delivered = false;   // every delivery that the check boxes ask for was made
    bool concordant = false;  // every row paired, exact totals and file counts equal
    bool complete = false;    // something to compare, and no total short
    std::string verdict;      // one line for a log: "concordant: ...", "différent: ..."
    bool alarm = false;       // the source fell past the alarm's threshold since the last run
    int differingRows = 0;    // rows of the table whose two sides do not hold the same tree
};

// The report worker: checks its inputs, builds the concordance report from one snapshot of
// both listings, mails it when "Email" is ticked, then writes it when "Fichier" is ticked.
ReportOutcome ReportThreadProc(WorkerParams* params);

}  // namespace sylke
