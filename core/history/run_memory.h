#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/history/run_history.h"
#include "core/history/shrink_alarm.h"
#include "core/history/watch_options.h"
#include "core/scan_result.h"

namespace sylke {

// The figures of a scan as the history keeps them: both roots, one entry per first-level folder
// of each side, by name, and one with an empty name for the files directly in the root, each
// marked with whether it was read whole; its time is now.
RunRecord RecordOfScan(const ScanResult& listings);

// What the history says of this run before its report is built.
struct RunRecall {
    std::optional<RunRecord> previous;  // what the source was last read as, when it was
    std::vector<Shrinkage> falls;       // what fell past the alarm's threshold since then
    std::string alarm;                  // the falls in words; empty when nothing fell
    std::string sinceLastHtml;          // the report's section on the source since then
    // A note, not trouble, for the first run of a pair in a history that holds others: a
    // source or mirror changed in the settings starts a new series, compared with nothing.
    std::string note;
};

// Reads what `history` knows of `now`'s pair (nothing: a first run, which never alarms) and
// compares `now` with it: with the last figures read, and with the largest of the last
// `windowDays` days since the last alarm. `trouble` gets the line of a history that could not
// be read.
RunRecall Recall(RunHistory* history, const RunRecord& now, int shrinkPercent, std::string& trouble,
                 int windowDays = kDefaultWindowDays);

}  // namespace sylke
