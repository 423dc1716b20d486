// The metrics file: its families, its labels, and a file the collector never reads half-written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "core/prometheus_metrics.h"
#include "tree_fixture.h"

namespace sylke {
namespace {

// Builds a run of the pair photos whose outcome is Different. Each figure gets its own value, so
// each can be found in the text, and scanned is true, so the tree totals are exported.
RunMetrics Different() {
    RunMetrics m;
    m.pair = "photos";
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

// Pins the whole text. Each family has its HELP and TYPE lines once. The outcome family has one
// sample per outcome, with 1 only on the run's own. A duration of 2.25 is written with three
// decimals as 2.250.
TEST(PrometheusMetrics, EveryFamilyOnceWithThePairAsLabel) {
    EXPECT_EQ(PrometheusText(Different()),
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
              "sylke_differing_folders{pair=\"photos\"} 1\n");
}

// With scanned false, the tree_bytes family is left out entirely, while the outcome and
// trouble-line samples still carry the values set here.
TEST(PrometheusMetrics, ARunThatNeverScannedExportsNoTotals) {
    RunMetrics m = Different();
    m.scanned = false;
    m.run.outcome = RunOutcome::Trouble;
    m.troubleLines = 2;
    const std::string text = PrometheusText(m);
    EXPECT_NE(text.find("sylke_outcome{pair=\"photos\",outcome=\"trouble\"} 1\n"), std::string::npos);
    EXPECT_NE(text.find("sylke_trouble_lines{pair=\"photos\"} 2\n"), std::string::npos);
    EXPECT_EQ(text.find("sylke_tree_bytes"), std::string::npos);
}

TEST(PrometheusMetrics, LabelValuesCannotBreakTheFormat) {
    RunMetrics m = Different();
    m.pair = std::string("a\"b\\c\nd\x1b\xe9", 9);
    const std::string text = PrometheusText(m);
    EXPECT_NE(text.find("{pair=\"a\\\"b\\\\c\\nd??\"}"), std::string::npos) << text;
}

TEST(PrometheusMetrics, WrittenWholeOrSaidWhyNot) {
    testing_support::TempTree tree;
    const std::string path = tree.path("sylke.prom");
    // An empty string is success; any other text is the reason the file was not written.
    EXPECT_EQ(WritePrometheusFile(path, Different()), "");
    std::stringstream written;
    written << std::ifstream(path).rdbuf();
    EXPECT_EQ(written.str(), PrometheusText(Different()));

    // Written again, the file is replaced, not rewritten in place: a reader that opened the
    // old one keeps it whole. The collector, another user, may read it whatever the umask.
    const std::string held = tree.path("held.prom");
    // A second hard link keeps the first file reachable as held.prom. Its content after the second
    // write shows whether the file was replaced or overwritten in place.
    ASSERT_EQ(::link(path.c_str(), held.c_str()), 0);
    RunMetrics trouble = Different();
    trouble.run.outcome = RunOutcome::Trouble;
    // Under umask 077, a file created with default rights would be at most 0600. Expecting 0644
    // below shows that the writer sets the rights itself. The old mask is restored right after the
    // write.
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

    // The folder absent does not exist, so the write fails, and the returned reason must name the
    // target path.
    const std::string error = WritePrometheusFile(tree.path("absent/sylke.prom"), Different());
    EXPECT_NE(error.find("métriques Prometheus non écrites : " + tree.path("absent/sylke.prom")),
              std::string::npos)
        << error;
}

}  // namespace
}  // namespace sylke
