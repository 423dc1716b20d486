#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "core/scan_result.h"

namespace sylke {

// What a run came to, beside its scan, for scripts.
struct RunSummary {
    std::time_t time = 0;
    int status = 2;                     // the exit status: 0, 1 or 2
    std::string outcome;                // "concordant", "different", "alarm", "trouble"
    std::string verdict;                // the verdict line's words, without "sylke: "
    std::string alarm;                  // the fall said, or empty
    std::vector<std::string> troubles;  // each trouble line's words, without "sylke: "
};

// The run as JSON, schema "version": 1 (README, "The result as JSON"): the verdict, every row
// with its exact figures, every difference found with its path and kind, the content check's
// slice, the alarm and the troubles. Names are the bytes as stored when they are UTF-8; a name
// that is not also comes as "<key>_hex", its bytes in hexadecimal, beside a readable form.
std::string RunJson(const ScanResult& scan, const RunSummary& run);

}  // namespace sylke
