/*
 * Renders the concordance report as HTML. BuildReportText writes the head, the timing line, any
 * alarm, the verdict and one row per ReportRow. ReportNotesHtml then adds the sections the table
 * cannot show, and SinceLastCheckHtml compares two run records. Each row's mark comes from MarkOf,
 * which consults a RowFindings built once per table, so a row is tested against hashed sets rather
 * than against every short total or content finding. Marked rows get a class for colour and
 * weight, plus a symbol and words in their Ecart cell. MailFooter and FileEnding close the
 * document, one for each delivery.
 */
#include "core/report/report_html.h"

#include <algorithm>
#include <map>
#include <unordered_set>

#include "core/report/verdict.h"
#include "text/html_text.h"
#include "text/text.h"

namespace sylke {

namespace {

// The pieces are appended in order with no separator. The two adjacent literals of the marked-rows
// piece join into one element.
constexpr std::string_view kHead[] = {
    "<html><head><meta charset=\"utf-8\"><title>VUMA - Vérification concordance des "
    "disques</title>",
    "<style><!--BODY,TABLE{font-family:Arial;font-size:11px;}",
    "TABLE.sylke TD{ font-size:11px; text-align:right; border-width:1px; border-color:#CCCCCC; "
    "border-style:solid; }",
    "TABLE.sylke TH{ font-size:11px; font-style: bold; color:#333333; "
    "background-color:#EEEEEE; border-width:1px; border-color:#666666; border-style:solid; }",
    // The marked rows: a colour for the eye, and weight or slant for those who do not see it.
    "TABLE.sylke TR.ecart TD{ background-color:#FDE2E2; font-weight:bold; }"
    "TABLE.sylke TR.inconnu TD{ background-color:#FFF4CE; font-style:italic; }",
    // Capital letters O, not zeros: browsers have always shown it black all the same.
    "//--></style></head><body bgcolor=#FFFFFF text=#OOOOOO>",
    "<font face=\"Arial Black\" style=\"font-size:20px; text-indent:-1px;\">"
    "Rapport de concordance des disques</font>",
    "<hr size=1 width=800 align=left color=silver>",
};

// The table has five columns, matching the five cells each row writes: source name and size,
// mirror name and size, then the Ecart cell.
constexpr std::string_view kTableHead =
    "<br><br><table class=\"sylke\" width=\"800\"><tr height=30><th><b>Source</b></th>"
    "<th>Taille (KOctets)</th><th><b>Mirroir</b></th><th>Taille (KOctets)</th>"
    "<th>Ecart</th></tr>\n";

// This is the plain opening of every table row. RowOpening cuts its first three characters to
// insert a class, so it must keep starting with "<tr".
constexpr std::string_view kRowOpening =
    "<tr height=20 onmouseover=\"if (typeof(this.style) != 'undefined') "
    "this.style.backgroundColor = '#EEEEEE'\" onmouseout=\"if (typeof(this.style) != "
    "'undefined') this.style.backgroundColor = ''\">";

// "61 min 05 sec": the minutes go on past 59, so an hour-long scan does not read as a short one.
std::string ElapsedMinutes(std::int64_t seconds) {
    // A negative duration reads as zero rather than as negative minutes.
    seconds = std::max<std::int64_t>(seconds, 0);
    // Only values below 10 are padded, so 3725 seconds gives "62 min 05 sec", with 62 minutes
    // rather than an hour.
    const auto twoDigits = [](std::int64_t n) { return (n < 10 ? "0" : "") + std::to_string(n); };
    return twoDigits(seconds / 60) + " min " + twoDigits(seconds % 60) + " sec";
}

// The start is now minus the elapsed seconds: with now at 10:00:00 local time and 125 seconds
// elapsed, the line reads "02 min 05 sec  a 09:57:55".
std::string TimingLine(std::int64_t elapsedSeconds, std::time_t now) {
    std::string line = "Rappport généré en ";
    line += ElapsedMinutes(elapsedSeconds);
    line += "  a ";
    // start is read only when the subtraction fitted in time_t.
    std::time_t start = 0;
    // An absurd duration leaves the start time empty rather than wrapping the clock.
    if (!__builtin_sub_overflow(now, elapsedSeconds, &start))
        line += FormatLocalTime(start, "%H:%M:%S");
    return line;
}

}  // namespace

namespace {

// None leaves a row plain. Differs and Unknown choose the ecart and inconnu classes and the
// not-equal or question-mark symbol.
enum class Mark { None, Differs, Unknown };

// This is what MarkOf decides for one row; RowOpening and EcartCell both read it.
struct RowMarking {
    Mark mark = Mark::None;
    std::string words;  // what an unpaired row's empty "Ecart" cell says, as HTML
};

// What marks a row beyond its own figures, gathered once for the whole table: a scan with
// thousands of rows and as many short totals or content findings must not search them all
// for each row.
class RowFindings {
  public:
    // The short-total views point into the scan's own path strings, so the ScanResult must outlive
    // this object.
    explicit RowFindings(const ScanResult& s) {
        AddShortTotals(s.sourceRoot, shortSource_);
        AddShortTotals(s.mirrorRoot, shortMirror_);
        // Without a content check, only the short totals can mark a pair as unknown.
        if (!s.content) return;
        // Content findings are keyed by what TopFolderOf gives for each path, and are later
        // compared with the last part of the row's source text.
        for (const ContentProblem& p : s.content->unreadable)
            unreadableTops_.insert(TopFolderOf(p.path));
        for (const std::string& path : s.content->differing)
            differingTops_.insert(TopFolderOf(path));
    }
    // A short total of that side at the row's folder or below it.
    bool SourceShort(const ReportRow& row) const { return shortSource_.contains(row.sourceText); }
    // Each side is looked up with its own text in its own root's set, so a short total on the
    // mirror alone still marks the pair.
    bool MirrorShort(const ReportRow& row) const { return shortMirror_.contains(row.mirrorText); }
    // The content check could not read, or found other bytes in, a file below the row.
    bool ContentUnreadable(const ReportRow& row) const {
        // A pair is matched by its source name only. Both of a pair's names agree, since
        // PairListings pairs rows by that last path part.
        return unreadableTops_.contains(Name(row));
    }
    bool ContentDiffers(const ReportRow& row) const { return differingTops_.contains(Name(row)); }

  private:
    // Every folder that holds a short total's path or is that path: what starts it up to a "/".
    static void AddShortTotals(const RootSummary& root,
                               std::unordered_set<std::string_view>& into) {
        // For a short total at "a/b/c", this inserts "a/b/c", then "a" and "a/b", so a row for any
        // of those three folders tests as short.
        for (const ShortTotal& t : root.shortTotals) {
            const std::string_view path = t.path;
            into.insert(path);
            for (std::size_t slash = path.find('/'); slash != std::string_view::npos;
                 slash = path.find('/', slash + 1))
                into.insert(path.substr(0, slash));
        }
    }
    // Only ContentUnreadable and ContentDiffers use this, and MarkOf calls them only for paired
    // rows, whose source text is always filled.
    static std::string_view Name(const ReportRow& row) {
        const std::string_view text = row.sourceText;
        // rfind gives npos when there is no slash, and npos + 1 wraps to 0, so a text without a
        // slash is taken whole.
        return text.substr(text.rfind('/') + 1);
    }

    // Each set answers one question in constant time per row: short on the source, short on the
    // mirror, unreadable content below, differing content below.
    std::unordered_set<std::string_view> shortSource_, shortMirror_, unreadableTops_,
        differingTops_;
};

// The same test as the verdict's, so that a concordant report has no marked row.
RowMarking MarkOf(const ReportRow& row, const ScanResult& s, const RowFindings& findings) {
    // An unfollowed link is tested first: nothing below it was read, so its row differs whatever
    // its kind or figures.
    if (row.HasUnfollowedLink()) return {Mark::Differs, HtmlEscape(UnfollowedLinkText(row))};
    switch (row.kind) {
        case RowKind::SourceOnly:
            // With the mirror unreadable nothing is known to be absent from it.
            if (!s.mirrorRoot.listed) return {Mark::Unknown, "miroir illisible"};
            return {Mark::Differs, "absent du miroir"};
        case RowKind::MirrorOnly:
            if (!s.sourceRoot.listed) return {Mark::Unknown, "source illisible"};
            return {Mark::Differs, "absent de la source"};
        case RowKind::Paired:
            // Figures that cannot be trusted are tested before content and tree comparisons. Such
            // a row is marked unknown rather than different, and it gets no words, so EcartCell
            // calls it an incomplete total.
            if (findings.SourceShort(row) || findings.MirrorShort(row) ||
                findings.ContentUnreadable(row))
                return {Mark::Unknown, {}};
            // A content difference marks the pair even when its sizes, counts and digests all
            // agree.
            if (findings.ContentDiffers(row)) return {Mark::Differs, "contenu différent"};
            // SameTree also catches a pair whose KOctets agree but whose exact bytes, file counts
            // or digests do not, or whose mirror is shared with the source.
            if (!row.SameTree()) return {Mark::Differs, {}};
            return {};
    }
    return {};
}

std::string RowOpening(Mark mark) {
    std::string_view opening = kRowOpening;
    // Dropping "<tr" lets the class go right after it; the rest, from " height=20" on, is kept
    // unchanged.
    opening.remove_prefix(3);  // "<tr"
    switch (mark) {
        case Mark::None:
            return std::string(kRowOpening);
        case Mark::Differs:
            return "<tr class=\"ecart\"" + std::string(opening);
        case Mark::Unknown:
            return "<tr class=\"inconnu\"" + std::string(opening);
    }
    return std::string(kRowOpening);
}

// The "Ecart" cell: the symbol, then the words of an unpaired row or the difference.
std::string EcartCell(const RowMarking& m, const std::string& difference) {
    // Unpaired rows pass an empty difference, so their cell holds only the symbol and the words.
    std::string text = HtmlEscape(difference);
    // An unmarked pair shows only its difference, for example "<td>0</td>".
    if (m.mark == Mark::None) return "<td>" + text + "</td>";
    // An unpaired row with an unreadable other side has its words; a pair, a short total.
    const std::string unknown = m.words.empty() ? "total incomplet" : m.words;
    // For the unknown mark, the question mark's title carries the reason as a tooltip. For a
    // difference, the title says only "différent".
    std::string cell =
        m.mark == Mark::Differs
            ? "<td><span class=\"marque\" title=\"différent\">&#8800;</span>"
            : "<td><span class=\"marque\" title=\"" + std::string(unknown) + "\">?</span>";
    // A SourceOnly row marked as differing gives the not-equal sign, then "&nbsp;absent du
    // miroir", with nothing after it.
    if (!m.words.empty()) cell += "&nbsp;" + m.words;
    // A paired row that differs keeps its figure after the symbol, for example the symbol then
    // "&nbsp;- 234".
    if (!text.empty()) cell += "&nbsp;" + text;
    return cell + "</td>";
}

std::string RootUnreadable(const RootSummary& root, std::string_view side) {
    std::string text(side);
    // Only the first short total of the root is named, as where the reading stopped and why. An
    // empty path is reported as no folder given.
    if (!root.shortTotals.empty()) {
        const ShortTotal& first = root.shortTotals.front();
        text += first.path.empty() ? " : aucun dossier indiqué" : " : " + HtmlEscape(first.path);
        text += " (" + HtmlEscape(first.reason) + ")";
    }
    return "<div class=\"illisible\" style=\"width:786px; padding:2px 6px; font-weight:bold;\">" +
           text + "</div>";
}

// The verdict above the table: its words come first, so the colour is never all it says.
std::string VerdictHtml(const Verdict& v, const ScanResult& s) {
    // Incident is the default: a verdict that is neither concordant nor complete gets the dashed
    // yellow box.
    std::string_view kind = "incident";
    std::string_view look = "border:2px dashed #8A6D00; background-color:#FFF4CE;";
    // Concordant is tested first, so a verdict flagged both concordant and complete is shown as
    // concordant.
    if (v.concordant) {
        kind = "concordant";
        look = "border:1px solid #2E7D32; background-color:#E6F4EA;";
    } else if (v.complete) {
        kind = "different";
        look = "border:2px solid #B00020; background-color:#FDE2E2;";
    }
    std::string html = "<br><br><div class=\"verdict " + std::string(kind) +
                       "\" style=\"width:786px; margin:0; padding:6px; font-size:13px; "
                       "font-weight:bold; " +
                       std::string(look) + "\">" + HtmlEscape(v.line) + "</div>";
    // Each unreadable root gets its own line right after the verdict, source before mirror.
    if (!s.sourceRoot.listed) html += RootUnreadable(s.sourceRoot, "Source illisible");
    if (!s.mirrorRoot.listed) html += RootUnreadable(s.mirrorRoot, "Miroir illisible");
    return html;
}

}  // namespace

namespace {

// Each kind writes five cells in the table head's order. The side a row lacks gets two empty
// cells, and its Ecart cell is given no difference.
std::string RowHtml(const ReportRow& row, const ScanResult& listings, const RowFindings& findings) {
    const RowMarking marking = MarkOf(row, listings, findings);
    std::string html = RowOpening(marking.mark);
    switch (row.kind) {
        case RowKind::Paired:
            html += "<td><div align=left>" + HtmlEscape(row.sourceText) + "</div></td><td>" +
                    HtmlEscape(row.sourceSize) + "</td><td><div align=left>" +
                    HtmlEscape(row.mirrorText) + "</div></td><td>" + HtmlEscape(row.mirrorSize) +
                    "</td>" + EcartCell(marking, row.difference) + "</tr>\n";
            break;
        case RowKind::SourceOnly:
            html += "<td><div align=left>" + HtmlEscape(row.sourceText) + "</div></td><td>" +
                    HtmlEscape(row.sourceSize) + "</td><td></td><td></td>" +
                    EcartCell(marking, {}) + "</tr>\n";
            break;
        case RowKind::MirrorOnly:
            html += "<td></td><td></td><td><div align=left>" + HtmlEscape(row.mirrorText) +
                    "</div></td><td>" + HtmlEscape(row.mirrorSize) + "</td>" +
                    EcartCell(marking, {}) + "</tr>\n";
            break;
    }
    return html;
}

}  // namespace

// This builds a RowFindings for the single row, so rendering a whole table this way would redo
// that work for every row; BuildReportText builds it once instead.
std::string ReportRowHtml(const ReportRow& row, const ScanResult& listings) {
    return RowHtml(row, listings, RowFindings(listings));
}

std::string BuildReportText(const std::vector<ReportRow>& rows, const ScanResult& listings,
                            const Verdict& verdict, std::int64_t elapsedSeconds, std::time_t now,
                            bool leadNoFolders, std::string_view alarm) {
    std::string text;
    // The lead is written ahead of "<html>", as plain text before the document itself.
    if (leadNoFolders) text += "Aucun dossier.";
    for (const std::string_view piece : kHead) text += piece;
    text += TimingLine(elapsedSeconds, now);
    // The alarm sits between the timing line and the verdict box.
    if (!alarm.empty()) text += AlarmHtml(alarm);
    text += VerdictHtml(verdict, listings);
    text += kTableHead;
    // One RowFindings serves every row, since its sets already hold the whole scan's short totals
    // and content findings.
    const RowFindings findings(listings);
    for (const ReportRow& row : rows) text += RowHtml(row, listings, findings);
    // The table closes here. The notes and the history's section are appended after it by the
    // caller.
    text += "</table>";
    return text;
}

namespace {

// Exact figures are grouped the same way the sizes are.
std::string Count(std::int64_t n) { return GroupDigits(std::to_string(n)); }

// Cell escapes its text, so callers pass raw paths and reasons. left aligns names, while figures
// keep the right alignment set by the style.
std::string Cell(std::string_view text, bool left = false) {
    return left ? "<td><div align=left>" + HtmlEscape(text) + "</div></td>"
                : "<td>" + HtmlEscape(text) + "</td>";
}

// The title is written as given and the table is left open: every caller appends its rows and
// "</table>".
std::string NotesHeading(std::string_view title) {
    return "<br><br><b>" + std::string(title) + "</b><table class=\"sylke\" width=\"800\">";
}

// The content check: which slice, how much was compared, and every file it found.
std::string ContentHtml(const ContentResult& c) {
    // "fichiers" takes the plural only above one, so 0 or 1 compared files read "fichier".
    std::string html = NotesHeading("Contenu comparé octet par octet (" + SliceText(c) +
                                    ") : " + Count(static_cast<std::int64_t>(c.filesCompared)) +
                                    (c.filesCompared > 1 ? " fichiers sur " : " fichier sur ") +
                                    Count(static_cast<std::int64_t>(c.sliceFiles)) + ", " +
                                    HumanSize(static_cast<std::int64_t>(c.bytesCompared)) +
                                    " sur " + HumanSize(static_cast<std::int64_t>(c.sliceBytes)));
    html += "<tr height=30><th><b>Fichier</b></th><th>Résultat</th></tr>\n";
    for (const std::string& path : c.differing)
        html += std::string(kRowOpening) + Cell(path, true) + Cell("contenu différent") + "</tr>\n";
    // Unreadable files name the side that failed, since one path can fail on either tree.
    for (const ContentProblem& p : c.unreadable)
        html += std::string(kRowOpening) +
                Cell(p.path + (p.side == ContentSide::Source ? " (source)" : " (miroir)"), true) +
                Cell(FaultText(p)) + "</tr>\n";
    // A check that found nothing still shows one row, so the section never has an empty table.
    if (c.differing.empty() && c.unreadable.empty())
        html += std::string(kRowOpening) + Cell("tous identiques", true) + Cell("") + "</tr>\n";
    return html + "</table>";
}

constexpr std::string_view kFiguresHead =
    "<tr height=30><th><b>Source</b></th><th>Octets</th><th>Fichiers</th><th><b>Mirroir</b></th>"
    "<th>Octets</th><th>Fichiers</th></tr>\n";

std::string FiguresRow(std::string_view source, std::int64_t sourceBytes, std::int64_t sourceFiles,
                       std::string_view mirror, std::int64_t mirrorBytes,
                       std::int64_t mirrorFiles) {
    return std::string(kRowOpening) + Cell(source, true) + Cell(Count(sourceBytes)) +
           Cell(Count(sourceFiles)) + Cell(mirror, true) + Cell(Count(mirrorBytes)) +
           Cell(Count(mirrorFiles)) + "</tr>\n";
}

// A folder's bytes are prefixed with "dossier, ", then the grouped count.
std::string SideCell(bool present, bool folder, std::int64_t bytes) {
    if (!present) return Cell("absent");
    return Cell(folder ? "dossier, " + Count(bytes) : Count(bytes));
}

std::string DifferenceRow(const LocalDifference& d) {
    std::string html(kRowOpening);
    // An empty path stands for the row's own folder and is shown as ".".
    html += Cell(d.path.empty() ? "." : d.path, true);
    // Each kind fills the two remaining cells, source then mirror, matching this section's
    // three-column head.
    switch (d.kind) {
        case DifferenceKind::SourceOnly:
            html += SideCell(true, d.sourceFolder, d.sourceBytes) + Cell("absent");
            break;
        case DifferenceKind::MirrorOnly:
            html += Cell("absent") + SideCell(true, d.mirrorFolder, d.mirrorBytes);
            break;
        // A size difference shows only the exact bytes of each side, with no kind word.
        case DifferenceKind::SizeDiffers:
            html += Cell(Count(d.sourceBytes)) + Cell(Count(d.mirrorBytes));
            break;
        case DifferenceKind::KindDiffers:
            html += Cell(std::string(KindWord(d.sourceKind)) + ", " + Count(d.sourceBytes)) +
                    Cell(std::string(KindWord(d.mirrorKind)) + ", " + Count(d.mirrorBytes));
            break;
        case DifferenceKind::SharedWithSource:
        case DifferenceKind::DateDiffers:
        case DifferenceKind::LinkDiffers:
        case DifferenceKind::RightsDiffer:
        case DifferenceKind::SameFileAsSource:
            // Both sides' figures are in the words.
            html += "<td colspan=2><div align=left>" + HtmlEscape(DescribeDifference(d)) +
                    "</div></td>";
            break;
        case DifferenceKind::Unreadable:
            // The reason is escaped because it comes from the failed read, not from fixed words.
            html +=
                "<td colspan=2><div align=left>illisible : " + HtmlEscape(d.reason) + "</div></td>";
            break;
    }
    return html + "</tr>\n";
}

// The row spans all three columns, and its text goes in as given, so callers escape paths before
// passing them.
std::string WideRow(std::string_view text, bool bold) {
    return std::string(kRowOpening) + "<td colspan=3><div align=left>" + (bold ? "<b>" : "") +
           std::string(text) + (bold ? "</b>" : "") + "</div></td></tr>\n";
}

std::string LocalisationHtml(const std::vector<RowLocalisation>& localisations) {
    std::string rows;
    for (const RowLocalisation& l : localisations) {
        // A localisation with no differences, no further count and a finished search adds no rows.
        if (l.differences.empty() && l.more == 0 && !l.unfinished) continue;
        rows += WideRow(HtmlEscape(l.sourcePath) + " / " + HtmlEscape(l.mirrorPath), true);
        for (const LocalDifference& d : l.differences) rows += DifferenceRow(d);
        // more counts the differences found beyond those listed.
        if (l.more > 0) rows += WideRow("... et " + Count(l.more) + " autres écarts", false);
        if (l.unfinished) rows += WideRow("recherche arrêtée avant la fin", false);
    }
    // There is no section at all when no folder has anything to show.
    if (rows.empty()) return {};
    return NotesHeading("Où sont les écarts") +
           "<tr height=30><th><b>Chemin</b></th><th>Source (octets)</th><th>Mirroir (octets)</th>"
           "</tr>\n" +
           rows + "</table>";
}

}  // namespace

std::string ReportNotesHtml(const std::vector<ReportRow>& rows, const ScanResult& listings) {
    std::string html;
    html += LocalisationHtml(listings.localisations);
    std::string hidden;
    for (const ReportRow& row : rows) {
        // Only pairs that show a zero difference in the table yet differ to the byte or in file
        // count land here. For example, 10 240 bytes against 10 200, when both size texts agree.
        if (row.kind != RowKind::Paired || row.difference != "0") continue;
        if (row.sourceBytes == row.mirrorBytes && row.sourceFiles == row.mirrorFiles) continue;
        hidden += FiguresRow(row.sourceText, row.sourceBytes, row.sourceFiles, row.mirrorText,
                             row.mirrorBytes, row.mirrorFiles);
    }
    if (!hidden.empty())
        html += NotesHeading("Dossiers dont l'écart est nul en KOctets mais pas à l'octet près") +
                std::string(kFiguresHead) + hidden + "</table>";

    const RootSummary& src = listings.sourceRoot;
    const RootSummary& mir = listings.mirrorRoot;
    // Files directly in a root belong to no first-level folder, so no table row carries them.
    if (src.files > 0 || mir.files > 0)
        html += NotesHeading("Fichiers directement à la racine") + std::string(kFiguresHead) +
                FiguresRow(src.path, src.fileBytes, src.files, mir.path, mir.fileBytes, mir.files) +
                "</table>";

    std::string shortRows;
    // The source's short totals come first, then the mirror's, in one table.
    for (const RootSummary* root : {&src, &mir})
        for (const ShortTotal& t : root->shortTotals)
            shortRows +=
                std::string(kRowOpening) + Cell(t.path, true) + Cell(t.reason, true) + "</tr>\n";
    if (!shortRows.empty())
        html += NotesHeading("Totaux incomplets : ce qui n'a pas pu être lu") +
                "<tr height=30><th><b>Dossier</b></th><th>Raison</th></tr>\n" + shortRows +
                "</table>";
    // The content section comes last, and only when a content check ran.
    if (listings.content) html += ContentHtml(*listings.content);
    return html;
}

// Beyond this many folders the section lists only those that changed: a report is read.
constexpr std::size_t kAllFoldersUpTo = 200;

std::string SinceLastCheckHtml(const RunRecord& before, const RunRecord& now) {
    struct Pair {
        const FolderFigures* then = nullptr;
        const FolderFigures* now = nullptr;
    };
    std::map<std::string, Pair> folders;
    // A std::map joins the two runs' source folders by name, so rows come out sorted by name and a
    // folder present in only one run still gets a row.
    for (const FolderFigures& f : before.source) folders[f.name].then = &f;
    for (const FolderFigures& f : now.source) folders[f.name].now = &f;

    // At 200 folders or fewer every folder is listed; from 201 on, unchanged folders are only
    // counted.
    const bool all = folders.size() <= kAllFoldersUpTo;
    std::string rows;
    std::size_t left = 0;
    const auto row = [](std::string_view name, std::int64_t bytesThen, std::int64_t bytesNow,
                        std::int64_t filesThen, std::int64_t filesNow, bool present) {
        return "<tr height=20>" + Cell(name, true) + Cell(Count(bytesThen)) +
               Cell(present ? Count(bytesNow) : std::string("absent")) + Cell(Count(filesThen)) +
               Cell(present ? Count(filesNow) : std::string("absent")) + "</tr>\n";
    };
    for (const auto& [name, pair] : folders) {
        const FolderFigures none{};
        // A side missing from a run reads as a zeroed FolderFigures.
        const FolderFigures& then = pair.then ? *pair.then : none;
        const FolderFigures& current = pair.now ? *pair.now : none;
        // Only a folder present in both runs with equal bytes and files is skipped. One that
        // appeared or vanished is always listed, even with zero figures.
        if (!all && then.bytes == current.bytes && then.files == current.files && pair.then &&
            pair.now) {
            ++left;
            continue;
        }
        // The empty name stands for the root's own files; it is dropped when neither run had any.
        if (name.empty() && then.files == 0 && current.files == 0) continue;
        // present is whether the folder exists in the current run, so a vanished folder shows
        // "absent" now, while a new one shows 0 for then.
        rows += row(name.empty() ? std::string("(fichiers à la racine)") : name, then.bytes,
                    current.bytes, then.files, current.files, pair.now != nullptr);
    }
    // The total uses the runs' own totals rather than a sum of the listed rows, so skipped
    // unchanged folders still count in it.
    rows += row("Total", before.sourceBytes, now.sourceBytes, before.sourceFiles, now.sourceFiles,
                true);
    std::string html =
        NotesHeading("Depuis la dernière vérification (" +
                     FormatLocalTime(static_cast<std::time_t>(before.time), "%d/%m/%Y %H:%M") +
                     "), côté source") +
        "<tr height=30><th><b>Dossier</b></th><th>Octets alors</th><th>Octets maintenant</th>"
        "<th>Fichiers alors</th><th>Fichiers maintenant</th></tr>\n" +
        rows + "</table>";
    // The count of unchanged folders follows the table, only when some were skipped.
    if (left > 0) html += "<br>" + Count(static_cast<std::int64_t>(left)) + " dossiers inchangés";
    return html;
}

// The alarm text is escaped, because it is built outside this file.
std::string AlarmHtml(std::string_view alarm) {
    return "<br><br><font color=\"red\"><b>&#9888; Alerte : la source a baissé depuis la "
           "dernière vérification : " +
           HtmlEscape(alarm) + "</b></font>";
}

// This closes body and html, so nothing may be appended after it; one delivery ends with this and
// the other with FileEnding.
std::string MailFooter() {
    return "<font color=\"red\"><b>Rapport automatique ! Ne repondez pas a ce mail </b></font>"
           "<br><br>\n\n</body></html>";
}

// Like MailFooter, this closes the document, with the day of writing before it.
std::string FileEnding(std::string_view dateText) {
    std::string ending = "<br>Rapport créé le ";
    ending += dateText;
    ending += "\n<br><br></body></html>";
    return ending;
}

}  // namespace sylke
