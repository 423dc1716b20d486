#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace sylke {

// The content check reads one slice out of N per run, so that N runs read every file once.
// A file's slice is fixed by a stable hash (XXH3-64) of its relative path, bytes as stored
// (e.g. "photos/2025/p1.jpg"); it never depends on the machine, the run or the other files.
unsigned SliceOfPath(std::string_view relativePath, unsigned slices);

// Days since the epoch in UTC, modulo N: the slice of a run that cannot keep the rotation's
// state. A weekly schedule then reads the same slice every week, so it is the last resort.
unsigned SliceOfDay(std::chrono::system_clock::time_point when, unsigned slices);

// The file that keeps which slice an unattended run takes next: in the state folder systemd
// gives the service (its first one, when it names several), else in the current folder,
// beside sylke.ini. `stateDirectory` is $STATE_DIRECTORY, or null.
std::string SliceStatePath(const char* stateDirectory);

// A run's slice. Taken from the state file when there is one (else the day's slice starts the
// rotation), and written back at once: a state that cannot be written is known before the
// check, and the run falls back to the day's slice.
struct SliceTurn {
    unsigned slice = 0;
    bool kept = false;    // the state file holds this turn
    std::string problem;  // why the state could not be kept; empty when it was
};
SliceTurn TakeSliceTurn(const std::string& statePath, unsigned slices,
                        std::chrono::system_clock::time_point now);

// Once the slice has been read to its end: the next run takes the following one, so a run
// stopped before then reads it again. Empty on success, else why the state was not written.
std::string PassSliceTurn(const std::string& statePath, const SliceTurn& turn, unsigned slices);

}  // namespace sylke
