#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "core/history/run_record.h"
#include "core/report/pairing.h"
#include "core/report/verdict.h"
#include "core/scan_result.h"

namespace sylke {

// The concordance report up to and including "</table>": the optional "Aucun dossier." lead
// (an unattended run with both listings empty), the head, the timing line (the scan's
// duration and its start, `now` minus the duration, in local time), the verdict's line with a
// line per root that could not be read, the table head and one table row per row. Path and
// size texts are HTML-escaped.
std::string BuildReportText(const std::vector<ReportRow>& rows, const ScanResult& listings,
                            const Verdict& verdict, std::int64_t elapsedSeconds, std::time_t now,
                            bool leadNoFolders, std::string_view alarm = {});

// "Depuis la dernière vérification": per first-level folder of the source, its bytes and files
// at the last complete run and now; past 200 folders only those that changed.
std::string SinceLastCheckHtml(const RunRecord& before, const RunRecord& now);

// The shrinking-source alarm as the report says it above its table.
std::string AlarmHtml(std::string_view alarm);

// What the table cannot show, in a short section to follow it: pairs whose KOctets agree but
// whose exact bytes or file counts do not, the files directly in each root, and the totals
// that are short. Empty when there is nothing to add, so such a report stays as it was.
std::string ReportNotesHtml(const std::vector<ReportRow>& rows, const ScanResult& listings);

// One table row in the HTML of its kind, ending with a line feed. A row that differs, or
// whose figures cannot be trusted (a side or a folder below it unreadable), is marked by a
// class and by a symbol and words in its "Ecart" cell, before any text the cell had.
std::string ReportRowHtml(const ReportRow& row, const ScanResult& listings);

// Appended by the e-mail step once it has connected: the red notice that closes the mail.
std::string MailFooter();

// Appended by the file step; `dateText` is the day of writing ("%d/%m/%Y").
std::string FileEnding(std::string_view dateText);

}  // namespace sylke
