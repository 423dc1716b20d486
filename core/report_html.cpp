/*
 * Builds the HTML comparison report as one string: a fixed head with title, styles and heading, a
 * line with the run's duration and start time, a five-column table header, then one row per
 * ReportRow, closing only the table. BuildReportText leaves body and html open, and either
 * MailFooter or FileEnding closes them, depending on whether the report is mailed or written to a
 * file.
 */
#include "core/report_html.h"

#include "core/html_text.h"
#include "core/text.h"

namespace sylke {

namespace {

// The pieces are joined in this order with nothing between them, so each one must end where the
// next can follow directly.
constexpr std::string_view kHead[] = {
    "<html><head><title>VUMA - Vérification concordance des disques</title>",
    "<style><!--BODY,TABLE{font-family:Arial;font-size:11px;}",
    "TABLE.sylke TD{ font-size:11px; text-align:right; border-width:1px; border-color:#CCCCCC; "
    "border-style:solid; }",
    "TABLE.sylke TH{ font-size:11px; font-style: bold; color:#333333; "
    "background-color:#EEEEEE; border-width:1px; border-color:#666666; border-style:solid; }",
    // Capital letters O, not zeros: browsers have always shown it black all the same.
    "//--></style></head><body bgcolor=#FFFFFF text=#OOOOOO>",
    "<font face=\"Arial Black\" style=\"font-size:20px; text-indent:-1px;\">"
    "Rapport de concordance des disques</font>",
    "<hr size=1 width=800 align=left color=silver>",
};

constexpr std::string_view kTableHead =
    "<br><br><table class=\"sylke\" width=\"800\"><tr height=30><th><b>Source</b></th>"
    "<th>Taille (KOctets)</th><th><b>Mirroir</b></th><th>Taille (KOctets)</th>"
    "<th>Ecart</th></tr>\n";

// The inline handlers shade a row while the pointer is over it and clear the shade when it leaves;
// the typeof test skips browsers whose elements have no style object.
constexpr std::string_view kRowOpening =
    "<tr height=20 onmouseover=\"if (typeof(this.style) != 'undefined') "
    "this.style.backgroundColor = '#EEEEEE'\" onmouseout=\"if (typeof(this.style) != "
    "'undefined') this.style.backgroundColor = ''\">";

// The start time is derived as now minus the elapsed seconds, e.g. 125 seconds elapsed with now at
// 10:05:30 local gives a start of 10:03:25.
std::string TimingLine(std::int64_t elapsedSeconds, std::time_t now) {
    std::string line = "Rappport généré en ";
    line += FormatElapsed(elapsedSeconds, "%M min %S sec");
    line += "  a ";
    std::time_t start = 0;
    // An absurd duration leaves the start time empty rather than wrapping the clock.
    if (!__builtin_sub_overflow(now, elapsedSeconds, &start))
        line += FormatLocalTime(start, "%H:%M:%S");
    return line;
}

}  // namespace

// Every kind yields exactly five cells, empty ones standing in for the absent side, so rows line
// up under kTableHead; each field is escaped, and text cells are left-aligned while sizes keep the
// table style's right alignment.
std::string ReportRowHtml(const ReportRow& row) {
    std::string html(kRowOpening);
    switch (row.kind) {
        case RowKind::Paired:
            html += "<td><div align=left>" + HtmlEscape(row.sourceText) + "</div></td><td>" +
                    HtmlEscape(row.sourceSize) + "</td><td><div align=left>" +
                    HtmlEscape(row.mirrorText) + "</div></td><td>" + HtmlEscape(row.mirrorSize) +
                    "</td><td>" + HtmlEscape(row.difference) + "</td></tr>\n";
            break;
        case RowKind::SourceOnly:
            html += "<td><div align=left>" + HtmlEscape(row.sourceText) + "</div></td><td>" +
                    HtmlEscape(row.sourceSize) + "</td><td></td><td></td><td></td></tr>\n";
            break;
        case RowKind::MirrorOnly:
            html += "<td></td><td></td><td><div align=left>" + HtmlEscape(row.mirrorText) +
                    "</div></td><td>" + HtmlEscape(row.mirrorSize) + "</td><td></td></tr>\n";
            break;
    }
    return html;
}

// The "no folders" notice, when asked for, comes before the html and head tags, ahead of
// everything else in the text.
std::string BuildReportText(const std::vector<ReportRow>& rows, std::int64_t elapsedSeconds,
                            std::time_t now, bool leadNoFolders) {
    std::string text;
    if (leadNoFolders) text += "Aucun dossier.";
    for (const std::string_view piece : kHead) text += piece;
    text += TimingLine(elapsedSeconds, now);
    text += kTableHead;
    for (const ReportRow& row : rows) text += ReportRowHtml(row);
    text += "</table>";
    return text;
}

std::string MailFooter() {
    return "<font color=\"red\"><b>Rapport automatique ! Ne repondez pas a ce mail </b></font>"
           "<br><br>\n\n</body></html>";
}

// dateText is inserted as given, not escaped, so it must already be valid HTML text.
std::string FileEnding(std::string_view dateText) {
    std::string ending = "<br>Rapport créé le ";
    ending += dateText;
    ending += "\n<br><br></body></html>";
    return ending;
}

}  // namespace sylke
