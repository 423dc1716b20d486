/*
 * Checks the HTML report text byte for byte against hand-written documents in a data folder beside
 * this source. Each delivery case builds the body from paired listings, elapsed seconds and a
 * fixed clock, then appends the mail footer and the file ending in that order. Two more tests
 * check the timing line on its own and how a single row escapes its texts.
 */
#include "core/report_html.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace sylke {
namespace {

// Report times are local times: pin the zone so that the expected texts hold anywhere.
class ReportText : public ::testing::Test {
  protected:
    // Runs once before any test in the suite. tzset makes the C library reread TZ, so every later
    // local-time conversion uses UTC.
    static void SetUpTestSuite() {
        setenv("TZ", "UTC0", 1);
        tzset();
    }
};

// The expected documents are written out by hand; they end without a final line feed,
// exactly as the report does.
std::string Golden(const char* name) {
    // The data folder is found from this source's compiled-in path, not from the working
    // directory.
    const auto path = std::filesystem::path(__FILE__).parent_path() / "data" / name;
    std::ifstream in(path, std::ios::binary);
    // A missing file fails the test and names its path. It still returns an empty text, so the
    // comparison below fails too.
    EXPECT_TRUE(in) << path;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

constexpr std::time_t k20261206At1430 = 1796567400;  // Sun 6 Dec 2026 14:30:00 UTC

ListingSnapshot Fixture() {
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
        {},
        {},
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
    const Case cases[] = {
        {"file only", false, false, true, "report_file.html"},
        {"e-mail only", false, true, false, "report_mail.html"},
        {"both, connected for the e-mail", false, true, true, "report_mail_and_file.html"},
        {"both, no connection for the e-mail", false, false, true, "report_file.html"},
        {"unattended with empty listings", true, false, true, "report_no_folders.html"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // Only the unattended case uses empty listings and zero elapsed time. Every other case
        // shares the fixture and 3725 seconds.
        const ListingSnapshot listings = c.noFolders ? ListingSnapshot{} : Fixture();
        const std::int64_t elapsed = c.noFolders ? 0 : 3725;
        std::string text = BuildReportText(PairListings(listings.source, listings.mirror), elapsed,
                                           k20261206At1430, c.noFolders);
        // The footer is added only when mail is connected, so the "both, no connection" case
        // matches the file-only document.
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
    // Elapsed time shows as minutes and seconds with no hours, and the start is now minus elapsed.
    // 3599 gives 59 min 59 sec and 10:00:00 − 3599 s = 09:00:01. 3600 wraps to 00 min 00 sec but
    // starts at 09:00:00. 180 s before 00:01:10 gives 23:58:10 of the previous day.
    const Case cases[] = {
        {0, k1000, "Rappport généré en 00 min 00 sec  a 10:00:00<br><br><table"},
        {3599, k1000, "Rappport généré en 59 min 59 sec  a 09:00:01<br><br><table"},
        {3600, k1000, "Rappport généré en 00 min 00 sec  a 09:00:00<br><br><table"},
        {180, k0001_10, "Rappport généré en 03 min 00 sec  a 23:58:10<br><br><table"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string text = BuildReportText({}, c.elapsed, c.now, false);
        EXPECT_NE(text.find("color=silver>" + std::string(c.line)), std::string::npos) << text;
    }
}

TEST_F(ReportText, QuotedTextsAreEscapedAndKeptWhole) {
    const std::string opening =
        "<tr height=20 onmouseover=\"if (typeof(this.style) != 'undefined') "
        "this.style.backgroundColor = '#EEEEEE'\" onmouseout=\"if (typeof(this.style) != "
        "'undefined') this.style.backgroundColor = ''\">";
    const std::string longName(300, 'n');
    struct Case {
        const char* title;
        ReportRow row;
        std::string html;
    };
    // &, <, >, " and ' become entities. Bytes that are not UTF-8 and a 300-character name pass
    // through unchanged and untruncated. The row kind decides which side's cells stay empty.
    const Case cases[] = {
        {"markup in the names and sizes",
         {RowKind::Paired, "/s/R&D <\"old\">", "1 <2>", "/m/l'R&D", "1 000", "- 234"},
         opening +
             "<td><div align=left>/s/R&amp;D &lt;&quot;old&quot;&gt;</div></td><td>1 &lt;2&gt;"
             "</td><td><div align=left>/m/l&#39;R&amp;D</div></td><td>1 000</td><td>- 234"
             "</td></tr>\n"},
        {"bytes that are not UTF-8 pass",
         {RowKind::SourceOnly, "/s/caf\xe9 & co", "7", "", "", ""},
         opening + "<td><div align=left>/s/caf\xe9 &amp; co</div></td><td>7</td><td></td>"
                   "<td></td><td></td></tr>\n"},
        {"a long path stays whole",
         {RowKind::MirrorOnly, "", "", "/m/" + longName, "12", ""},
         opening + "<td></td><td></td><td><div align=left>/m/" + longName +
             "</div></td><td>12</td><td></td></tr>\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(ReportRowHtml(c.row), c.html);
    }
}

}  // namespace
}  // namespace sylke
