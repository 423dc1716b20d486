#pragma once

#include <string>

#include "core/report/report_request.h"
#include "core/report/verdict.h"
#include "core/scan_result.h"

namespace sylke {

// A report made from one scan, ready to deliver.
struct BuiltReport {
    std::string html;   // up to the notes and the history's section; each delivery ends it
    std::string plain;  // the mail's plain-text part
    Verdict verdict;
    bool alarm = false;          // the source fell past the alarm's threshold
    int differingRows = 0;       // rows whose two sides do not hold the same tree
    std::string subjectVerdict;  // " - concordant", " - DIFFERENT", " - ALERTE"...
};

// Builds the report of `scan`. `unattendedLead`: an unattended run says "Aucun dossier." first
// when neither side has a folder.
BuiltReport BuildReport(const ScanResult& scan, const ReportMemory& memory, bool unattendedLead);

}  // namespace sylke
