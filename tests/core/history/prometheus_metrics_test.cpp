// The metrics file: its families, its labels, and a file the collector never reads half-written.
#include "core/history/prometheus_metrics.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "../tree_fixture.h"

namespace sylke {
namespace {

// A finished, scanned run whose outcome is Different; the start came 1000 seconds before the end.
// Each test copies it and changes what it checks.
RunMetrics Different() {
    RunMetrics m;
    m.pair = {"photos", "/srv/photos", "/mnt/backup/photos"};
    m.startTime = 1765599000;
    m.run.time = 1765600000;
    m.run.outcome = RunOutcome::Different;
    m.run.durationSeconds = 2.25;
    m.run.sourceBytes = 5000;
    m.run.sourceFiles = 12;
    m.run.mirrorBytes = 4000;
    m.run.mirrorFiles = 11;
    m.scanned = true;
    m.differingFolders = 1;
    return m;
}

TEST(PrometheusMetrics, EveryFamilyOnceWithThePairAsLabel) {
    RunMetrics m = Different();
    m.alarm = false;
    // The first figure, 4, shows up as slice 5, because the help text counts slices from 1; the
    // other three show as they are.
    m.content = ContentFigures{4, 7, 12, 5000};
    // The whole text is compared byte for byte, so a change in family order, help text or label
    // order fails here. Duration 2.25 prints as 2.250, outcome is one-hot over four values, and
    // alarm appears as 0 because the run was scanned.
    EXPECT_EQ(
        PrometheusText(m),
        "# HELP sylke_pair_info The roots of the pair: 1, with its source and mirror as labels.\n"
        "# TYPE sylke_pair_info gauge\n"
        "sylke_pair_info{pair=\"photos\",source=\"/srv/photos\",mirror=\"/mnt/backup/photos\"} 1\n"
        "# HELP sylke_run_start_timestamp_seconds When the last check of the pair began.\n"
        "# TYPE sylke_run_start_timestamp_seconds gauge\n"
        "sylke_run_start_timestamp_seconds{pair=\"photos\"} 1765599000\n"
        "# HELP sylke_last_run_timestamp_seconds When the last check of the pair ended.\n"
        "# TYPE sylke_last_run_timestamp_seconds gauge\n"
        "sylke_last_run_timestamp_seconds{pair=\"photos\"} 1765600000\n"
        "# HELP sylke_outcome Outcome of the last check: 1 for the one it had, 0 for the others.\n"
        "# TYPE sylke_outcome gauge\n"
        "sylke_outcome{pair=\"photos\",outcome=\"concordant\"} 0\n"
        "sylke_outcome{pair=\"photos\",outcome=\"different\"} 1\n"
        "sylke_outcome{pair=\"photos\",outcome=\"alarm\"} 0\n"
        "sylke_outcome{pair=\"photos\",outcome=\"trouble\"} 0\n"
        "# HELP sylke_run_duration_seconds How long the last check took.\n"
        "# TYPE sylke_run_duration_seconds gauge\n"
        "sylke_run_duration_seconds{pair=\"photos\"} 2.250\n"
        "# HELP sylke_trouble_lines Trouble lines the last check wrote.\n"
        "# TYPE sylke_trouble_lines gauge\n"
        "sylke_trouble_lines{pair=\"photos\"} 0\n"
        "# HELP sylke_alarm 1 when the last check found the source fallen past alerte_baisse.\n"
        "# TYPE sylke_alarm gauge\n"
        "sylke_alarm{pair=\"photos\"} 0\n"
        "# HELP sylke_tree_bytes Bytes below each side's root at the last check.\n"
        "# TYPE sylke_tree_bytes gauge\n"
        "sylke_tree_bytes{pair=\"photos\",side=\"source\"} 5000\n"
        "sylke_tree_bytes{pair=\"photos\",side=\"mirror\"} 4000\n"
        "# HELP sylke_tree_files Files below each side's root at the last check.\n"
        "# TYPE sylke_tree_files gauge\n"
        "sylke_tree_files{pair=\"photos\",side=\"source\"} 12\n"
        "sylke_tree_files{pair=\"photos\",side=\"mirror\"} 11\n"
        "# HELP sylke_differing_folders First-level folders that differ between source and "
        "mirror at the last check.\n"
        "# TYPE sylke_differing_folders gauge\n"
        "sylke_differing_folders{pair=\"photos\"} 1\n"
        "# HELP sylke_content_slice The slice the last content check read, from 1.\n"
        "# TYPE sylke_content_slice gauge\n"
        "sylke_content_slice{pair=\"photos\"} 5\n"
        "# HELP sylke_content_slices Slices of the content check: every slice is read once in "
        "so many runs.\n"
        "# TYPE sylke_content_slices gauge\n"
        "sylke_content_slices{pair=\"photos\"} 7\n"
        "# HELP sylke_content_files_compared Files the last content check compared byte for "
        "byte.\n"
        "# TYPE sylke_content_files_compared gauge\n"
        "sylke_content_files_compared{pair=\"photos\"} 12\n"
        "# HELP sylke_content_bytes_compared Bytes the last content check compared.\n"
        "# TYPE sylke_content_bytes_compared gauge\n"
        "sylke_content_bytes_compared{pair=\"photos\"} 5000\n");
}

TEST(PrometheusMetrics, ARunThatNeverScannedExportsNoTotals) {
    RunMetrics m = Different();
    m.scanned = false;
    m.run.outcome = RunOutcome::Trouble;
    m.troubleLines = 2;
    const std::string text = PrometheusText(m);
    EXPECT_NE(text.find("sylke_outcome{pair=\"photos\",outcome=\"trouble\"} 1\n"),
              std::string::npos);
    EXPECT_NE(text.find("sylke_trouble_lines{pair=\"photos\"} 2\n"), std::string::npos);
    // Without a scan there are no tree totals and no alarm, but the outcome, the trouble lines and
    // the start time are still exported.
    EXPECT_EQ(text.find("sylke_tree_bytes"), std::string::npos);
    EXPECT_EQ(text.find("sylke_alarm"), std::string::npos)
        << "a run that never judged has no alarm";
    EXPECT_NE(text.find("sylke_run_start_timestamp_seconds{pair=\"photos\"} 1765599000\n"),
              std::string::npos);
}

TEST(PrometheusMetrics, LabelValuesCannotBreakTheFormat) {
    RunMetrics m = Different();
    // The explicit length 9 keeps every byte.
    m.pair.name = std::string("a\"b\\c\nd\x1b\xe9", 9);
    const std::string text = PrometheusText(m);
    EXPECT_NE(text.find("{pair=\"a\\\"b\\\\c\\nd??\"}"), std::string::npos) << text;
}

TEST(PrometheusMetrics, WrittenWholeOrSaidWhyNot) {
    testing_support::TempTree tree;
    const std::string path = tree.path("sylke.prom");
    // An empty string means written; anything else is the reason why not.
    EXPECT_EQ(WritePrometheusFile(path, Different()), "");
    std::stringstream written;
    written << std::ifstream(path).rdbuf();
    EXPECT_EQ(written.str(), PrometheusText(Different()));

    // Written again, the file is replaced, not rewritten in place: a reader that opened the
    // old one keeps it whole. The collector, another user, may read it whatever the umask.
    const std::string held = tree.path("held.prom");
    // A hard link keeps the old file's data reachable. If the rewrite replaced the file, the link
    // still reads the old text; if it rewrote in place, both would read the new text.
    ASSERT_EQ(::link(path.c_str(), held.c_str()), 0);
    RunMetrics trouble = Different();
    trouble.run.outcome = RunOutcome::Trouble;
    // With umask 077, a file created with default bits would be 0600. The 0644 checked below shows
    // the mode is set whatever the umask, and the mask is put back right after.
    const mode_t previousMask = ::umask(077);
    EXPECT_EQ(WritePrometheusFile(path, trouble), "");
    ::umask(previousMask);
    std::stringstream old, now;
    old << std::ifstream(held).rdbuf();
    now << std::ifstream(path).rdbuf();
    EXPECT_EQ(old.str(), PrometheusText(Different()));
    EXPECT_EQ(now.str(), PrometheusText(trouble));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    const std::string error = WritePrometheusFile(tree.path("absent/sylke.prom"), Different());
    // A folder that does not exist gives a French error naming the file that was not written.
    EXPECT_NE(error.find("métriques Prometheus non écrites : " + tree.path("absent/sylke.prom")),
              std::string::npos)
        << error;
}

// At a run's start the file keeps the last run's figures of the same pair and gets the new start
// time once; the figures of a pair now named otherwise, or of other roots, are not carried on.
TEST(PrometheusMetrics, AStartKeepsTheLastRunOfTheSamePairOnly) {
    testing_support::TempTree tree;
    const std::string path = tree.path("sylke.prom");
    const RunMetrics last = Different();
    // Counts every sample line of the start family, to check the new start replaced the old one
    // instead of being added.
    const auto startLines = [](const std::string& text) {
        int n = 0;
        for (std::size_t at = text.find("sylke_run_start_timestamp_seconds{");
             at != std::string::npos; at = text.find("sylke_run_start_timestamp_seconds{", at + 1))
            ++n;
        return n;
    };
    const struct {
        const char* name;
        MetricsPair pair;
        bool kept;
    } cases[] = {
        {"the same pair", last.pair, true},
        {"renamed with nom=", {"photos2", last.pair.source, last.pair.mirror}, false},
        {"another source", {"photos", "/srv/autres", last.pair.mirror}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case first rewrites the last run, so no case sees what the one before wrote.
        ASSERT_EQ(WritePrometheusFile(path, last), "");
        ASSERT_EQ(WritePrometheusStart(path, c.pair, 1765686000), "");
        std::stringstream written;
        written << std::ifstream(path).rdbuf();
        const std::string text = written.str();
        EXPECT_EQ(startLines(text), 1) << text;
        EXPECT_NE(text.find("_seconds{pair=\"" + c.pair.name + "\"} 1765686000\n"),
                  std::string::npos)
            << text;
        // The last run's end time survives only when name, source and mirror all match; a new name
        // or another source drops it.
        EXPECT_EQ(text.find("sylke_last_run_timestamp_seconds{pair=\"photos\"} 1765600000\n") !=
                      std::string::npos,
                  c.kept)
            << text;
        // find equal to rfind means the TYPE header appears exactly once.
        EXPECT_EQ(text.find("# TYPE sylke_run_start_timestamp_seconds gauge\n"),
                  text.rfind("# TYPE sylke_run_start_timestamp_seconds gauge\n"));
    }
    // No file yet: the start alone.
    const std::string fresh = tree.path("fresh.prom");
    ASSERT_EQ(WritePrometheusStart(fresh, last.pair, 1765686000), "");
    std::stringstream written;
    written << std::ifstream(fresh).rdbuf();
    // With no earlier file, only the start is written; there is no outcome family at all.
    EXPECT_EQ(written.str().find("sylke_outcome"), std::string::npos) << written.str();
}

// Another file of the collector's folder already speaks for a pair of this name: only the
// same roots may share it (a pair moved to another file), never other ones. The pair's own
// file written by a wholly other pair (a copied sylke.ini) is refused too; a pair renamed, or
// whose roots moved, keeps it.
TEST(PrometheusMetrics, APairNameOrFileTakenByOtherRootsIsRefused) {
    const MetricsPair ours{"photos", "/srv/photos", "/mnt/backup/photos"};
    enum Refusal { kNone, kName, kFile };
    const struct {
        const char* name;
        // The other pair's file sits beside ours; only .prom files take part in the check.
        std::string file;  // the file the other pair wrote, in the folder of ours (sylke.prom)
        MetricsPair theirs;
        Refusal refusal;
    } cases[] = {
        {"other roots, same name",
         "autre.prom",
         {"photos", "/home/photos", "/mnt/b/photos"},
         kName},
        {"another mirror only", "autre.prom", {"photos", "/srv/photos", "/mnt/other"}, kName},
        {"the same roots", "autre.prom", ours, kNone},
        {"another name", "autre.prom", {"photos-maison", "/home/photos", "/mnt/b"}, kNone},
        {"a name that only begins alike", "autre.prom", {"photos\"x", "/a", "/b"}, kNone},
        {"not a metrics file", "autre.txt", {"photos", "/home/photos", "/mnt/b/photos"}, kNone},
        {"its file, another pair's", "sylke.prom", {"docs", "/srv/docs", "/mnt/b/docs"}, kFile},
        {"its file, the pair renamed", "sylke.prom", {"vieux", ours.source, ours.mirror}, kNone},
        {"its file, the source moved", "sylke.prom", {"photos", "/srv/ancien", ours.mirror}, kNone},
        {"its file, a name with the roots' text",
         "sylke.prom",
         {"x\",source=\"/srv/photos", "/a", "/b"},
         kFile},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new tree for each case, so the folder holds only the file of that case.
        testing_support::TempTree tree;
        RunMetrics theirs = Different();
        theirs.pair = c.theirs;
        ASSERT_EQ(WritePrometheusFile(tree.path(c.file), theirs), "");
        const std::string path = tree.path("sylke.prom");
        // Indexed by Refusal: kNone, kName and kFile give these three texts, in that order.
        const std::string expected[] = {
            "",
            "métriques Prometheus non écrites : " + path +
                " : la paire « photos » est déjà celle d'autres dossiers dans " +
                tree.path(c.file) + " (réglage nom=)",
            "métriques Prometheus non écrites : " + path +
                " : le fichier est celui d'une autre paire (autres nom et dossiers) ; le "
                "supprimer si elle n'existe plus",
        };
        // A name equal to ours in another file is refused unless all the roots match; a name that
        // only starts alike does not count. Our own file is refused only when both the name and
        // the roots are another pair's, and text inside a name is never taken for a root.
        EXPECT_EQ(PairNameTaken(path, ours), expected[c.refusal]);
    }
}

}  // namespace
}  // namespace sylke
