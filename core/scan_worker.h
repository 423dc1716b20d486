#pragma once

#include <stop_token>

#include "core/scan_request.h"
#include "core/scan_result.h"
#include "core/worker_events.h"

namespace sylke {

// The scan worker: lists the source root and the mirror root, walked at once from one pool,
// one row per first-level sub-folder, each listing in name order with its exact total and
// file count, each told to `audience.events` as it comes (the mirror's trouble after the
// source's); then pairs the rows, finds where paired rows differ, checks the
// contents when asked, and shows "Scan terminé". Everything it learnt is in the result; a
// scan whose stop was requested returns an unfinished result that nobody should show.
ScanResult Scan(const ScanRequest& request, const WorkerAudience& params, std::stop_token stop);

}  // namespace sylke
