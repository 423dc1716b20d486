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
    bool operator==(const RunRecord&) const = default;
};

// "concordant", "different", "alarm", "trouble": the words the history and the metrics store.
const char* OutcomeName(RunOutcome outcome);

}  // namespace sylke
