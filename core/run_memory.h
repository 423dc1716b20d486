#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/run_history.h"
#include "core/shrink_alarm.h"
#include "core/scan_result.h"
#include "core/watch_options.h"

namespace sylke {

// The figures of a scan as the history keeps them: one entry per first-level folder of each
// side, by name, and one with an empty name for the files directly in the root.
RunRecord RecordOfScan(const ScanResult& listings);

// What the history says of this run before its report is built.
struct RunRecall {
    std::optional<RunRecord> previous;  // the last complete run, when there is one
    std::vector<Shrinkage> falls;       // what fell past the alarm's threshold since then
    std::string alarm;                  // the falls in words; empty when nothing fell
    std::string sinceLastHtml;          // the report's section on the source since then
};

// Reads the last complete run of `history` (none: a first run, which never alarms) and compares
// `now` with it. `trouble` gets the line of a history that could not be read.
RunRecall Recall(RunHistory* history, const RunRecord& now, int shrinkPercent,
                 std::string& trouble);

}  // namespace sylke
