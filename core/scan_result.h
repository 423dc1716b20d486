#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/content/content_result.h"
#include "core/listing.h"
#include "core/report/local_difference.h"
#include "core/report/pairing.h"

namespace sylke {

// Everything one scan learnt, handed over once, whole: the window shows it, the report, the
// verdict, the history and the differences window read it.
struct ScanResult {
    Listing source;
    Listing mirror;
    RootSummary sourceRoot;
    RootSummary mirrorRoot;
    // Where the paired rows that differ differ, once a scan has looked.
    std::vector<RowLocalisation> localisations{};
    // What the content check found, when the settings ask for one and it ran to its end.
    std::optional<ContentResult> content{};
    // Both listings paired by name, as the report's table shows them.
    std::vector<ReportRow> pairs{};
    std::int64_t elapsedSeconds = 0;  // whole seconds the scan took
    // The digests' key and rule, for every later pass that compares entries.
    TreeHasher hasher{};
    // Files of the mirror that are files of the source (same device and inode), by identity,
    // sorted: for the pass that names them.
    std::vector<std::pair<dev_t, ino_t>> filesOfSource{};

    // Pairs the listings again, after one of them changed.
    void Pair() { pairs = PairListings(source, mirror); }
};

}  // namespace sylke
