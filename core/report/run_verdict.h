#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/history/run_record.h"
#include "core/report/verdict.h"

namespace sylke {

// The one verdict of a run, which every output shows: the verdict line, the exit status, the
// mail's subject, the report, the history row, the metrics and the JSON result.
struct RunVerdict {
    int status = 2;  // 0 concordant, 1 different or alarm, 2 trouble
    RunOutcome outcome = RunOutcome::Trouble;
    // The verdict line's words when the run is not in trouble: "concordant: ...",
    // "différent: ...", "alerte: ...; différent: ...".
    std::string words;
    // The fall judged on what was read whole, said even above an incident.
    std::string alarm;
    std::int64_t differingFolders = 0;  // by their tree or their contents
};

// Decides the run from its tree's verdict, the alarm, whether every delivery asked for was
// made, and the trouble lines said: any trouble makes it trouble, an alarm a difference.
RunVerdict DecideRun(const Verdict& tree, std::string_view alarm, bool delivered, int troubles);

// The mail's subject tail, decided before the mail goes: " - concordant", " - DIFFERENT",
// " - ALERTE", " - INCIDENT" or " - INCIDENT - ALERTE".
std::string SubjectVerdict(const Verdict& tree, std::string_view alarm);

}  // namespace sylke
