#pragma once

#include <string>

#include "core/report/report_request.h"
#include "core/report/verdict.h"
#include "core/scan_result.h"
#include "core/worker_events.h"

namespace sylke {

// What a report run achieved, for the unattended mode's exit status.
struct ReportOutcome {
    bool delivered = false;   // every delivery that the request asks for was made
    bool concordant = false;  // every row paired, exact totals and file counts equal
    bool complete = false;    // something to compare, and no total short
    std::string verdict;      // one line for a log: "concordant: ...", "différent: ..."
    bool alarm = false;       // the source fell past the alarm's threshold since the last run
    int differingRows = 0;    // rows of the table whose two sides do not hold the same tree
    Verdict tree{};           // the comparison's own verdict, as the report says it
};

// The report worker: checks the request, builds the concordance report of `scan`, mails it
// when the request asks for mail, then writes it when it asks for a file. Boxes and trouble go
// to `audience.events`.
ReportOutcome BuildAndDeliverReport(const ReportRequest& request, const ScanResult& scan,
                                    const WorkerAudience& params);

}  // namespace sylke
