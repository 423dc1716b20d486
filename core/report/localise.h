#pragma once

#include <cstddef>
#include <stop_token>
#include <string>
#include <vector>

#include "core/remote/remote_links.h"
#include "core/report/local_difference.h"
#include "core/report/pairing.h"
#include "core/scan_result.h"
#include "core/walk/folder_index.h"

namespace sylke {

struct LocaliseLimits {
    std::size_t perRow = 50;          // differences named for one row
    std::size_t folderPairs = 10000;  // pairs of folders listed for rows whose totals differ
    // Pairs of folders listed for rows whose totals agree but digests do not, which only the
    // pass can tell alike or not: about a second walk of them at most.
    std::size_t verifyPairs = 2'000'000;
};

// Finds where a paired row whose exact figures differ differs: both folders are listed
// together, level by level; their children are compared by name (files by size, folders by
// the totals and digests the scan recorded in its folder indexes), and only the folders
// that differ are entered. So the pass costs a few listings per differing branch, never a
// second walk. Links below the row's folders are compared as themselves (their targets), as
// the walk counts them; times within the scan's rule are alike. A branch that cannot be looked
// at is a difference of its own. Returns at once when `stop` is requested; `budget` counts
// down the folder pairs listed. `hunting`: the mirror's folder holds files that are the
// source's own, which the pass then seeks through every folder.
RowLocalisation LocaliseRow(const std::string& sourcePath, const std::string& mirrorPath,
                            const ScanResult& listings, const std::stop_token& stop,
                            std::size_t perRow, std::size_t& budget, bool hunting = false);

// The pass over every paired row whose exact bytes or file count differ, in row order.
// A side on another machine (`links`) is asked through its connection, one request per level
// of the differing branches of all rows together; a failed link leaves the rows unfinished.
std::vector<RowLocalisation> LocaliseDifferences(const std::vector<ReportRow>& rows,
                                                 const ScanResult& listings,
                                                 const std::stop_token& stop,
                                                 LocaliseLimits limits = {},
                                                 const RemoteLinks& links = {});

}  // namespace sylke
