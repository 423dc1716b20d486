// The run history: what a run records is what the next one reads, whole or not at all, and a
// history that cannot be used says why.
#include "core/run_history.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <fstream>

#include "tree_fixture.h"

namespace sylke {
namespace {

using testing_support::TempTree;

RunRecord MakeRun(std::int64_t time, RunOutcome outcome, std::int64_t files) {
    RunRecord run;
    run.time = time;
    run.outcome = outcome;
    run.durationSeconds = 1.5;
    run.sourceBytes = files * 100;
    run.sourceFiles = files;
    run.mirrorBytes = files * 100;
    run.mirrorFiles = files;
    run.source = {{"", 10, 1, {}},
                  {"photos", files * 100 - 10, files - 1, std::string(16, '\x01')},
                  {std::string("\xe9t\xe9\n", 4), 0, 0, {}}};
    run.mirror = {{"photos", files * 100 - 10, files - 1, std::string(16, '\x02')}};
    return run;
}

int CountRows(const std::string& path, const char* table) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, (std::string("SELECT count(*) FROM ") + table).c_str(), -1, &statement,
                       nullptr);
    const int count = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int(statement, 0) : -1;
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return count;
}

TEST(RunHistory, TheNextRunReadsTheLastCompleteOneWhole) {
    TempTree tree;
    const std::string path = tree.path("historique.db");
    {
        auto opened = RunHistory::Open(path);
        ASSERT_TRUE(opened.history) << opened.error;
        EXPECT_FALSE(opened.history->LastCompleteRun().run) << "a new history has no run";
        EXPECT_EQ(opened.history->Append(MakeRun(100, RunOutcome::Concordant, 50)), "");
        EXPECT_EQ(opened.history->Append(MakeRun(200, RunOutcome::Alarm, 30)), "");
        // A run that could not read its folders is no base for the next comparison.
        RunRecord unread = MakeRun(300, RunOutcome::Trouble, 2);
        unread.sourceWhole = unread.mirrorWhole = unread.sourceListed = unread.mirrorListed = false;
        for (FolderFigures& folder : unread.source) folder.whole = false;
        for (FolderFigures& folder : unread.mirror) folder.whole = false;
        EXPECT_EQ(opened.history->Append(unread), "");
    }
    auto reopened = RunHistory::Open(path);
    ASSERT_TRUE(reopened.history) << reopened.error;
    const RunHistory::Previous previous = reopened.history->LastCompleteRun();
    ASSERT_EQ(previous.error, "");
    ASSERT_TRUE(previous.run);
    RunRecord expected = MakeRun(200, RunOutcome::Alarm, 30);
    // Folders come back in byte order of their names, the root's files first.
    EXPECT_EQ(*previous.run, expected);

    // The run that could not read it has no point on the folder's curve.
    const auto series = reopened.history->SourceSeries("photos");
    ASSERT_EQ(series.size(), 2u);
    EXPECT_EQ(series[0].time, 100);
    EXPECT_EQ(series[0].files, 49);
    EXPECT_EQ(series[1].files, 29);
}

TEST(RunHistory, KeepsABoundedNumberOfRuns) {
    // Hundreds of committed runs: in memory-backed /dev/shm where it exists, each commit's
    // syncs cost nothing there.
    if (::access("/dev/shm", W_OK) == 0) ::setenv("TMPDIR", "/dev/shm", 1);
    TempTree tree;
    ::unsetenv("TMPDIR");
    const std::string path = tree.path("h.db");
    auto opened = RunHistory::Open(path);
    ASSERT_TRUE(opened.history);
    for (int i = 0; i < kKeptRuns + 48; ++i) {
        RunRecord run = MakeRun(i, RunOutcome::Concordant, 10);
        // A folder that exists for one run only leaves nothing once its run is pruned.
        run.source.push_back({"jour-" + std::to_string(i), 1, 1, {}});
        ASSERT_EQ(opened.history->Append(run), "");
    }
    EXPECT_EQ(CountRows(path, "runs"), kKeptRuns);
    EXPECT_EQ(CountRows(path, "figures"), kKeptRuns * 5);
    // Each side has its names ("photos" on both); the folder gone in the oldest kept run keeps
    // the row that says so.
    EXPECT_EQ(CountRows(path, "folders"), 4 + kKeptRuns + 1);
    EXPECT_EQ(opened.history->SourceSeries("photos").front().time, 48);
}

TEST(RunHistory, AHistoryThatCannotBeUsedSaysWhy) {
    TempTree tree;
    struct Case {
        const char* name;
        std::string path;
        const char* expected;
    };
    {
        std::ofstream(tree.path("texte.db")) << "ceci n'est pas une base de données, mais un texte "
                                                "assez long pour occuper une page entière......";
    }
    {
        sqlite3* db = nullptr;
        sqlite3_open(tree.path("autre.db").c_str(), &db);
        sqlite3_exec(db, "CREATE TABLE t(x)", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    tree.dir("dossier.db");
    const std::array<Case, 4> cases{{
        {"not a database", tree.path("texte.db"), "fichier endommagé ou qui n'est pas un historique"},
        {"another program's database", tree.path("autre.db"), "base d'un autre programme"},
        {"a folder", tree.path("dossier.db"), "impossible à ouvrir"},
        {"no such folder", tree.path("absent/h.db"), "impossible à ouvrir"},
    }};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto opened = RunHistory::Open(c.path);
        EXPECT_FALSE(opened.history);
        EXPECT_NE(opened.error.find("historique " + c.path + " : "), std::string::npos) << opened.error;
        EXPECT_NE(opened.error.find(c.expected), std::string::npos) << opened.error;
    }
    EXPECT_EQ(CountRows(tree.path("autre.db"), "t"), 0) << "another program's base is left alone";
}

TEST(RunHistory, ARunThatFindsTheHistoryHeldWaitsThenSaysSoAndWritesNothing) {
    TempTree tree;
    const std::string path = tree.path("h.db");
    auto first = RunHistory::Open(path);
    ASSERT_TRUE(first.history);
    ASSERT_EQ(first.history->Append(MakeRun(1, RunOutcome::Concordant, 10)), "");

    sqlite3* holder = nullptr;
    sqlite3_open(path.c_str(), &holder);
    // Another run writing: this one can open the history, and cannot write.
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    auto second = RunHistory::Open(path, 200);
    ASSERT_TRUE(second.history) << second.error;
    const auto asked = std::chrono::steady_clock::now();
    const std::string error = second.history->Append(MakeRun(2, RunOutcome::Concordant, 10));
    EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(200))
        << "the run waits its time for the other before giving up";
    EXPECT_NE(error.find("occupé par une autre exécution"), std::string::npos) << error;
    sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
    // Another run in the middle of its write: reading is never held up.
    ASSERT_EQ(
        sqlite3_exec(holder, "BEGIN EXCLUSIVE; DELETE FROM changes;", nullptr, nullptr, nullptr),
        SQLITE_OK);
    auto third = RunHistory::Open(path, 200);
    ASSERT_TRUE(third.history) << third.error;
    const auto previous = third.history->LastCompleteRun();
    EXPECT_EQ(previous.error, "");
    ASSERT_TRUE(previous.run);
    EXPECT_EQ(previous.run->source.size(), 3u)
        << "what the other run has not committed is not seen";
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);

    EXPECT_EQ(CountRows(path, "runs"), 1);
    // Once free, the same history takes the run.
    EXPECT_EQ(second.history->Append(MakeRun(3, RunOutcome::Concordant, 10)), "");
    EXPECT_EQ(CountRows(path, "runs"), 2);
}

TEST(RunHistory, AFullDiskLeavesTheEarlierRunsIntact) {
    TempTree tree;
    const std::string path = tree.path("h.db");
    {
        auto opened = RunHistory::Open(path);
        ASSERT_TRUE(opened.history);
        ASSERT_EQ(opened.history->Append(MakeRun(1, RunOutcome::Concordant, 10)), "");
    }
    // A file-size limit stands for a full disk: the writes past it fail. The shared-memory
    // index beside the history takes 32 KiB whatever the history holds.
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    const rlim_t room = std::max<rlim_t>(st.st_size, 32 * 1024) + 8 * 1024;
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{room, room};
        setrlimit(RLIMIT_FSIZE, &limit);
        auto opened = RunHistory::Open(path);
        if (!opened.history) _exit(3);
        RunRecord big = MakeRun(2, RunOutcome::Concordant, 10);
        for (int i = 0; i < 2000; ++i) big.source.push_back({"dossier-" + std::to_string(i), 1, 1, {}});
        const std::string error = opened.history->Append(big);
        _exit(error.empty() ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed write was not said";
    auto opened = RunHistory::Open(path);
    ASSERT_TRUE(opened.history) << opened.error;
    const auto previous = opened.history->LastCompleteRun();
    ASSERT_TRUE(previous.run) << previous.error;
    EXPECT_EQ(previous.run->time, 1);
    EXPECT_EQ(CountRows(path, "runs"), 1);
}

}  // namespace
}  // namespace sylke
