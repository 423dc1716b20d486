#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/history/run_record.h"

namespace sylke {

// A fall, in percent, that raises the alarm when the settings say nothing.
inline constexpr int kDefaultShrinkPercent = 20;

// How many days back a slow fall is looked for when the settings say nothing.
inline constexpr int kDefaultWindowDays = 7;

// A first-level folder counts on its own only when it was that large: small folders come and
// go in ordinary use.
inline constexpr std::int64_t kWatchedFolderFiles = 1000;
inline constexpr std::int64_t kWatchedFolderBytes = std::int64_t{1} << 30;

// What a run's source is compared with.
struct AlarmBase {
    RunRecord last;  // the figures last read (of each folder, and the last whole totals)
    RunRecord peak;  // measure by measure, the largest of the window since the last alarm
};

// One measure of the source that fell since the last complete run.
struct Shrinkage {
    std::string folder;  // empty for the whole source
    bool files = false;  // the file count fell, else the bytes
    std::int64_t before = 0;
    std::int64_t after = 0;
    bool operator==(const Shrinkage&) const = default;
};

// What fell by more than `percent` from the base's peak to `now`, on the source side: its
// totals, and each first-level folder that held at least kWatchedFolderFiles files or
// kWatchedFolderBytes bytes (a folder gone counts as emptied, unless a new one holds its last
// figures: a rename). Only what `now` read whole is judged. `percent` 0 watches nothing.
std::vector<Shrinkage> FindShrinkage(const AlarmBase& base, const RunRecord& now, int percent);
// The same against one earlier run.
std::vector<Shrinkage> FindShrinkage(const RunRecord& before, const RunRecord& now, int percent);

// "la source : 48 213 -> 28 928 fichiers (-40 %), 2 Gio -> 1 Gio (-50 %); photos : 1,5 Gio -> 0 o
// (-100 %)"
std::string DescribeShrinkage(const std::vector<Shrinkage>& falls);

}  // namespace sylke
