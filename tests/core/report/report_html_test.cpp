/*
 * Checks the HTML report against hand-written golden documents, and separately checks the timing
 * line, the escaping of a single row, and where the verdict and the row marks appear. Each test
 * builds a ScanResult, pairs its listings with PairListings, judges them with JudgeListings and
 * renders them with BuildReportText or ReportRowHtml. The mail footer and the file ending are
 * appended by the caller, which the golden cases copy. The fixture pins the time zone, so the
 * times printed from the fixed instants below come out the same on any machine.
 */
#include "core/report/report_html.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "core/report/report_text.h"
#include "text/html_text.h"
#include "text/text.h"

namespace sylke {
namespace {

// Report times are local times: pin the zone so that the expected texts hold anywhere.
class ReportText : public ::testing::Test {
  protected:
    // setenv changes TZ for the whole process, and tzset makes the C library read it again. This
    // runs once before the suite's first test and stays in force afterwards.
    static void SetUpTestSuite() {
        setenv("TZ", "UTC0", 1);
        tzset();
    }
};

// The expected documents are written out by hand; they end without a final line feed,
// exactly as the report does.
std::string Golden(const char* name) {
    // The golden files are found through __FILE__, in a data folder beside this source, so the
    // path follows the path this file was compiled under.
    const auto path = std::filesystem::path(__FILE__).parent_path() / "data" / name;
    std::ifstream in(path, std::ios::binary);
    // A missing file records a failure but still returns an empty text, so the comparison that
    // follows fails as well.
    EXPECT_TRUE(in) << path;
    // The file is read in binary mode, so its line endings reach the comparison unchanged.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

constexpr std::time_t k20261206At1430 = 1796567400;  // Sun 6 Dec 2026 14:30:00 UTC

RootSummary Listed(const char* path, bool listed = true) {
    RootSummary root;
    root.path = path;
    root.listed = listed;
    return root;
}

// Documents differ in size, Photos agree, Musique and R&D exist only in the source, and Vidéos
// only in the mirror, so every kind of row appears. R&D and Vidéos also test escaping and
// non-ASCII text.
ScanResult Fixture() {
    return {
        {
            {"/srv/data/Documents", "1 234"},
            {"/srv/data/Musique", "52"},
            {"/srv/data/Photos", "5 242 880"},
            {"/srv/data/R&D", "3"},
        },
        {
            {"/mnt/backup/Documents", "1 000"},
            {"/mnt/backup/Photos", "5 242 880"},
            {"/mnt/backup/Vidéos", "12"},
        },
        Listed("/srv/data/"),
        Listed("/mnt/backup/"),
    };
}

TEST_F(ReportText, EachDeliveredDocumentIsExact) {
    struct Case {
        const char* title;
        bool noFolders;
        bool mailConnected;
        bool fileWritten;
        const char* golden;
    };
    // The mail footer is added only when connected, and the file ending only when a file is
    // written, so "both, no connection" must equal "file only".
    const Case cases[] = {
        {"file only", false, false, true, "report_file.html"},
        {"e-mail only", false, true, false, "report_mail.html"},
        {"both, connected for the e-mail", false, true, true, "report_mail_and_file.html"},
        {"both, no connection for the e-mail", false, false, true, "report_file.html"},
        {"unattended with empty listings", true, false, true, "report_no_folders.html"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        ScanResult listings = Fixture();
        // Empty listings go together with zero elapsed time and the noFolders flag, which gives
        // the document of a run that listed nothing.
        if (c.noFolders) {
            listings.source.clear();
            listings.mirror.clear();
        }
        // By the timing rule tested next, 3725 s is shown as 62 min 05 sec.
        const std::int64_t elapsed = c.noFolders ? 0 : 3725;
        const std::vector<ReportRow> rows = PairListings(listings.source, listings.mirror);
        std::string text = BuildReportText(rows, listings, JudgeListings(rows, listings), elapsed,
                                           k20261206At1430, c.noFolders);
        if (c.mailConnected) text += MailFooter();
        if (c.fileWritten) text += FileEnding("06/12/2026");
        EXPECT_EQ(text, Golden(c.golden));
    }
}

TEST_F(ReportText, TimingLineShowsMinutesSecondsAndTheStartOfTheScan) {
    struct Case {
        std::int64_t elapsed;
        std::time_t now;
        const char* line;
    };
    constexpr std::time_t k1000 = 1796551200;     // 10:00:00
    constexpr std::time_t k0001_10 = 1796601670;  // 00:01:10, the next day
    // The line shows the elapsed time as minutes and seconds, with the minutes not wrapping at 60,
    // and the start of the scan as now minus the elapsed time. For example, 3665 s is 61 min 05
    // sec, and 10:00:00 minus 3665 s is 08:58:55.
    const Case cases[] = {
        {0, k1000, "Rappport généré en 00 min 00 sec  a 10:00:00<br><br><div class=\"verdict"},
        {3599, k1000, "Rappport généré en 59 min 59 sec  a 09:00:01<br><br><div class=\"verdict"},
        // The minutes go on past the hour: no hour is lost.
        {3600, k1000, "Rappport généré en 60 min 00 sec  a 09:00:00<br><br><div class=\"verdict"},
        {3665, k1000, "Rappport généré en 61 min 05 sec  a 08:58:55<br><br><div class=\"verdict"},
        {100 * 3600 + 1, k1000,
         "Rappport généré en 6000 min 01 sec  a 05:59:59<br><br><div class=\"verdict"},
        {180, k0001_10, "Rappport généré en 03 min 00 sec  a 23:58:10<br><br><div class=\"verdict"},
    };
    // In the last case, 180 s before 00:01:10 is 23:58:10 on the day before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Empty rows and an empty ScanResult are enough because only the timing line is looked at.
        // Searching with the color=silver> tag in front makes the match start at the beginning of
        // the line.
        const std::string text = BuildReportText({}, {}, {}, c.elapsed, c.now, false);
        EXPECT_NE(text.find("color=silver>" + std::string(c.line)), std::string::npos) << text;
    }
}

ScanResult BothListed() {
    ScanResult s;
    // Both roots are listed, so a row's mark depends on that row alone and not on an unreadable
    // side.
    s.sourceRoot.listed = s.mirrorRoot.listed = true;
    return s;
}

TEST_F(ReportText, QuotedTextsAreEscapedAndKeptWhole) {
    // Every rendered row opens with these mouse handlers, and rows that differ put class ecart
    // before them.
    const std::string opening =
        " height=20 onmouseover=\"if (typeof(this.style) != 'undefined') "
        "this.style.backgroundColor = '#EEEEEE'\" onmouseout=\"if (typeof(this.style) != "
        "'undefined') this.style.backgroundColor = ''\">";
    const std::string marked = "<tr class=\"ecart\"" + opening;
    // The not-equal sign in a span is the mark that a differing row carries in its last cell.
    const std::string differs = "<td><span class=\"marque\" title=\"différent\">&#8800;</span>";
    const std::string longName(300, 'n');
    // Each text is first made visible, with bytes that are not UTF-8, control characters and
    // U+202E written as backslash escapes. It is then HTML-escaped, with & < > " ' becoming &amp;
    // &lt; &gt; &quot; &#39;, which is why the <x> inside an escape sequence still becomes
    // &lt;x&gt;.
    struct Case {
        const char* title;
        ReportRow row;
        std::string html;
    };
    const Case cases[] = {
        {"markup in the names and sizes",
         {RowKind::Paired, "/s/R&D <\"old\">", "1 <2>", "/m/l'R&D", "1 000", "- 234"},
         marked +
             "<td><div align=left>/s/R&amp;D &lt;&quot;old&quot;&gt;</div></td><td>1 &lt;2&gt;"
             "</td><td><div align=left>/m/l&#39;R&amp;D</div></td><td>1 000</td>" +
             differs + "&nbsp;- 234</td></tr>\n"},
        {"bytes that are not UTF-8 shown escaped: the report stays UTF-8",
         {RowKind::SourceOnly, "/s/caf\xe9 & co", "7", "", "", ""},
         marked +
             "<td><div align=left>/s/caf\\xe9 &amp; co</div></td><td>7</td><td></td>"
             "<td></td>" +
             differs + "&nbsp;absent du miroir</td></tr>\n"},
        {"terminal controls and a right-to-left override shown escaped, then HTML-escaped",
         {RowKind::SourceOnly, "/s/\x1b]0;<x>\x07\r\xe2\x80\xaegpj.exe", "7", "", "", ""},
         marked +
             "<td><div align=left>/s/\\x1b]0;&lt;x&gt;\\x07\\r\\u202egpj.exe</div></td>"
             "<td>7</td><td></td><td></td>" +
             differs + "&nbsp;absent du miroir</td></tr>\n"},
        {"a long path stays whole",
         {RowKind::MirrorOnly, "", "", "/m/" + longName, "12", ""},
         marked + "<td></td><td></td><td><div align=left>/m/" + longName +
             "</div></td><td>12</td>" + differs + "&nbsp;absent de la source</td></tr>\n"},
        {"a pair that agrees is not marked",
         {RowKind::Paired, "/s/<a>", "1", "/m/<a>", "1", "0"},
         "<tr" + opening +
             "<td><div align=left>/s/&lt;a&gt;</div></td><td>1</td>"
             "<td><div align=left>/m/&lt;a&gt;</div></td><td>1</td><td>0</td></tr>\n"},
    };
    // Source-only rows end in "absent du miroir" and mirror-only rows in "absent de la source",
    // while a pair that agrees gets neither the class nor the mark.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(ReportRowHtml(c.row, BothListed()), c.html);
    }
}

int Occurrences(const std::string& text, const std::string& piece) {
    // Searching again from one character past each hit also counts occurrences that overlap.
    int n = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++n;
    return n;
}

// What a reader sees first: the verdict between the timing line and the table, in the words
// of the verdict line, and a mark on each row that differs or cannot be trusted.
TEST_F(ReportText, TheVerdictStandsAboveTheTableAndRowsAreMarked) {
    // Each row gets its size both as text and in bytes, plus the digest of one entry named f of
    // that size, so rows of equal size get equal digests.
    const auto row = [](const char* path, std::int64_t bytes) {
        ListingRow r{path, SizeText(bytes), bytes, 1};
        EntryFacts facts;
        facts.size = bytes;
        r.digest = TreeHasher{}.Entry("f", facts);
        return r;
    };
    // The same size under the name g gives a different digest, so the pair is marked different
    // even though every figure agrees.
    const auto renamed = [&](const char* path, std::int64_t bytes) {
        ListingRow r = row(path, bytes);
        EntryFacts facts;
        facts.size = bytes;
        r.digest = TreeHasher{}.Entry("g", facts);
        return r;
    };
    struct Case {
        const char* title;
        Listing source, mirror;
        bool sourceListed, mirrorListed;
        std::vector<ShortTotal> mirrorShort;
        const char* verdictClass;
        int differs, unknown;              // rows marked each way
        std::vector<std::string> pieces;   // texts the report must hold
        std::vector<std::string> plain{};  // texts the mail's plain part must hold
    };
    // A link that was not followed has a size text of 0 bytes and its owner's number, and the
    // owner is all the report says of it.
    const auto unfollowed = [](const char* path, std::int64_t owner) {
        ListingRow r{path, SizeText(0)};
        r.unfollowedLinkOwner = owner;
        return r;
    };
    // The shown difference is in units of 1024 bytes, so 4096 to 8192 shows 4 and 4096 to 4097
    // shows 0. Both of those rows are still marked, and an unfollowed mirror link against 4096
    // bytes shows -4.
    const Case cases[] = {
        {"concordant",
         {row("/s/a", 4096), row("/s/b", 10)},
         {row("/m/a", 4096), row("/m/b", 10)},
         true,
         true,
         {},
         "concordant",
         0,
         0,
         {}},
        {"differs: a size, a folder on each side only",
         {row("/s/a", 4096), row("/s/b", 10), row("/s/c", 1)},
         {row("/m/a", 8192), row("/m/c", 1), row("/m/d", 5)},
         true,
         true,
         {},
         "different",
         3,
         0,
         {"&#8800;</span>&nbsp;4</td>", "&nbsp;absent du miroir</td>",
          "&nbsp;absent de la source</td>"}},
        {"equal KiB, different bytes",
         {row("/s/a", 4096)},
         {row("/m/a", 4097)},
         true,
         true,
         {},
         "different",
         1,
         0,
         {"&#8800;</span>&nbsp;0</td>"}},
        {"equal figures, other names",
         {row("/s/a", 4096)},
         {renamed("/m/a", 4096)},
         true,
         true,
         {},
         "different",
         1,
         0,
         {"&#8800;</span>&nbsp;0</td>"}},
        {"the mirror unreadable",
         {row("/s/a", 4096), row("/s/b", 10)},
         {},
         true,
         false,
         {{"/m", "dossier illisible : Aucun fichier ou dossier de ce type"}},
         "incident",
         0,
         2,
         {"Miroir illisible : /m (dossier illisible : Aucun fichier ou dossier de ce type)",
          "&nbsp;miroir illisible</td>"}},
        {"the source unreadable",
         {},
         {row("/m/a", 1)},
         false,
         true,
         {},
         "incident",
         0,
         1,
         {"Source illisible</div>", "&nbsp;source illisible</td>"}},
        {"a folder below a row unreadable",
         {row("/s/a", 4096), row("/s/ab", 1)},
         {row("/m/a", 2048), row("/m/ab", 1)},
         true,
         true,
         {{"/m/a/x", "dossier illisible : Permission non accordée"}},
         "incident",
         0,
         1,
         {"title=\"total incomplet\">?</span>&nbsp;-2</td>"}},
        // Nothing below such a link was read: no figures of it are said, only who made it.
        {"another user's link in the mirror, one in the source",
         {row("/s/a", 4096), unfollowed("/s/b", 1002)},
         {unfollowed("/m/a", 1001), row("/m/b", 10)},
         true,
         true,
         {},
         "different",
         2,
         0,
         {"&nbsp;lien non suivi : créé par 1001&nbsp;-4</td>",
          "&nbsp;lien non suivi : créé par 1002&nbsp;0</td>"},
         {"\na : lien non suivi : créé par 1001\n", "\nb : lien non suivi : créé par 1002\n"}},
        // A mirror kept inside the source: a mirror short total at a source row's path
        // leaves that row known.
        {"a mirror short total at a source row's path",
         {row("/s/a", 4096)},
         {row("/m/a", 4096)},
         true,
         true,
         {{"/s/a", "dossier illisible : Permission non accordée"}},
         "incident",
         0,
         0,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        ScanResult s;
        s.source = c.source;
        s.mirror = c.mirror;
        s.sourceRoot = Listed("/s", c.sourceListed);
        // An unlisted root makes every row on the other side unknown rather than different, which
        // is why the unreadable-mirror case counts 2 unknown rows and no differing one.
        s.mirrorRoot = Listed("/m", c.mirrorListed);
        // In the folder-below case, the short total at /m/a/x leaves row a unknown, shown with "?"
        // and with -2 for 2048 - 4096 bytes. Row /m/ab stays known, although its path text begins
        // with /m/a.
        s.mirrorRoot.shortTotals = c.mirrorShort;
        const std::vector<ReportRow> rows = PairListings(s.source, s.mirror);
        const Verdict verdict = JudgeListings(rows, s);
        const std::string text = BuildReportText(rows, s, verdict, 5, k20261206At1430, false);

        const std::size_t timing = text.find("Rappport généré en");
        const std::size_t line =
            text.find("<div class=\"verdict " + std::string(c.verdictClass) + "\"");
        const std::size_t table = text.find("<table");
        // The document must run in this order: the timing line, then the verdict div with its
        // class, then the table.
        ASSERT_NE(line, std::string::npos) << text;
        EXPECT_LT(timing, line);
        EXPECT_LT(line, table);
        // The verdict line is searched for after the div's opening tag, escaped the same way the
        // report escapes it.
        EXPECT_NE(text.find(">" + HtmlEscape(verdict.line) + "</div>", line), std::string::npos)
            << verdict.line;
        EXPECT_EQ(Occurrences(text, "<tr class=\"ecart\""), c.differs) << text;
        EXPECT_EQ(Occurrences(text, "<tr class=\"inconnu\""), c.unknown) << text;
        // Each marked row carries exactly one mark span, so the number of marks equals the
        // differing rows plus the unknown rows.
        EXPECT_EQ(Occurrences(text, "class=\"marque\""), c.differs + c.unknown);
        for (const std::string& piece : c.pieces)
            EXPECT_NE(text.find(piece), std::string::npos) << piece << "\n" << text;
        // The plain part names a row by its last path component only, as the "a : ..." and "b :
        // ..." lines of the link case show.
        const std::string plain = ReportPlainText(rows, s, verdict);
        for (const std::string& piece : c.plain)
            EXPECT_NE(plain.find(piece), std::string::npos) << piece << "\n" << plain;
        // The table keeps its head and one row per pairing row.
        EXPECT_EQ(Occurrences(text, "<tr height=20") + c.differs + c.unknown,
                  static_cast<int>(rows.size()));
        EXPECT_NE(text.find("<th>Ecart</th></tr>\n"), std::string::npos);
    }
}

}  // namespace
}  // namespace sylke
