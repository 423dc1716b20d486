#pragma once

#include <string>
#include <vector>

#include "core/report/pairing.h"
#include "core/report/verdict.h"
#include "core/scan_result.h"

namespace sylke {

// The report's plain-text part, for a mail read in a terminal: the verdict line, one line
// per first-level folder that differs, and under it where it differs. Names are shown with
// their control characters and non-UTF-8 bytes escaped.
std::string ReportPlainText(const std::vector<ReportRow>& rows, const ScanResult& listings,
                            const Verdict& verdict);

}  // namespace sylke
