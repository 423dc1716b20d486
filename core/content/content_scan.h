#pragma once

#include <optional>
#include <stop_token>
#include <vector>

#include "core/content/content_result.h"
#include "core/remote/remote_links.h"
#include "core/report/pairing.h"
#include "core/scan_result.h"
#include "core/worker_events.h"

namespace sylke {

// The scan's last step when the settings ask for it: compares the contents of today's slice
// of the paired folders (and of the files directly in the roots), showing its progress in the
// status line. None when a root was not listed or the scan is cancelled. A side on another
// machine (`links`) hashes its files there, this side hashes its own with the same key, and
// the hashes are compared; none then too when the link failed (the scan says so as trouble).
std::optional<ContentResult> RunContentCheck(WorkerEvents& events, const ContentSettings& settings,
                                             const ScanResult& listed,
                                             const std::vector<ReportRow>& rows,
                                             std::stop_token stop, const RemoteLinks& links = {});

}  // namespace sylke
