/*
 * Assembles the report of one scan: the rows are judged into a verdict first, and the HTML table,
 * its notes, the history's section and the plain-text part are all built from that verdict. When
 * the history raised an alarm, the plain part is led by it.
 */
#include "core/report/report_build.h"

#include <ctime>

#include "core/report/report_html.h"
#include "core/report/report_text.h"
#include "core/report/run_verdict.h"
#include "text/visible_text.h"

namespace sylke {

BuiltReport BuildReport(const ScanResult& scan, const ReportMemory& memory, bool unattendedLead) {
    BuiltReport built;
    built.verdict = JudgeListings(scan.pairs, scan);
    // The lead can apply only when neither listing has any folder.
    const bool noFolders = scan.source.empty() && scan.mirror.empty();
    built.html = BuildReportText(scan.pairs, scan, built.verdict, scan.elapsedSeconds,
                                 std::time(nullptr), noFolders && unattendedLead, memory.alarm);
    built.html += ReportNotesHtml(scan.pairs, scan);
    built.html += memory.sinceLastHtml;
    built.alarm = !memory.alarm.empty();
    built.differingRows = static_cast<int>(built.verdict.differingFolders);
    built.subjectVerdict = SubjectVerdict(built.verdict, memory.alarm);
    built.plain = ReportPlainText(scan.pairs, scan, built.verdict);
    if (built.alarm) built.plain = "alerte: " + VisibleText(memory.alarm) + "\n" + built.plain;
    return built;
}

}  // namespace sylke
