#pragma once

#include <chrono>
#include <string_view>

namespace sylke {

// The content check reads one slice out of N per run, so that N runs read every file once.
// A file's slice is fixed by a stable hash (XXH3-64) of its relative path, bytes as stored
// (e.g. "photos/2025/p1.jpg"); it never depends on the machine, the run or the other files.
unsigned SliceOfPath(std::string_view relativePath, unsigned slices);

// The slice a run takes: days since the epoch in UTC, modulo N. Nothing is stored, so nothing
// can be lost or corrupted; a night without a run leaves its slice to the next cycle.
unsigned SliceOfDay(std::chrono::system_clock::time_point when, unsigned slices);

}  // namespace sylke
