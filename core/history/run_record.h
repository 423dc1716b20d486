#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sylke {

// What one run found of one first-level folder (or, with an empty name, of the files directly
// in the root).
struct FolderFigures {
    std::string name;  // the folder's name as bytes
    std::int64_t bytes = 0;
    std::int64_t files = 0;
    std::string digest;  // the folder's digest as raw bytes; empty when none was made
    bool whole = true;   // read to the end: else its figures are short and none are kept
    bool operator==(const FolderFigures&) const = default;
};

enum class RunOutcome { Concordant, Different, Alarm, Trouble };

// One run as the history keeps it and the metrics show it.
struct RunRecord {
    std::int64_t time = 0;  // when the run ended, seconds since the epoch
    RunOutcome outcome = RunOutcome::Trouble;
    double durationSeconds = 0;
    std::int64_t sourceBytes = 0, sourceFiles = 0;  // whole trees, root files included
    std::int64_t mirrorBytes = 0, mirrorFiles = 0;
    std::vector<FolderFigures> source, mirror;
    // The pair: both roots as named, without a final "/" (a root "/" stays "/").
    std::string sourceRoot, mirrorRoot;
    // Every folder of the side was read to its end, so its totals are figures, not guesses.
    bool sourceWhole = true, mirrorWhole = true;
    // The side's first level was listed whole: a folder it lacks went, rather than went unseen.
    bool sourceListed = true, mirrorListed = true;
    bool alarm = false;  // the shrinking-source alarm was raised
    bool operator==(const RunRecord&) const = default;
};

// "concordant", "different", "alarm", "trouble": the words the history and the metrics store.
const char* OutcomeName(RunOutcome outcome);

}  // namespace sylke
