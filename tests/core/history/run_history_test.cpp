// The run history: what a run records is what the next one reads, whole or not at all, and a
// history that cannot be used says why.
#include "core/history/run_history.h"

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
#include <cstdio>
#include <fstream>
#include <iterator>

#include "../tree_fixture.h"
#include "core/history/run_memory.h"
#include "core/scan_result.h"

namespace sylke {
namespace {

using testing_support::TempTree;

// Builds a run whose totals equal the sum of its source folders. For files = 50 that is root 10
// bytes and 1 file, photos 4990 bytes and 49 files, and an empty third folder: 5000 bytes and 50
// files in all.
RunRecord MakeRun(std::int64_t time, RunOutcome outcome, std::int64_t files) {
    RunRecord run;
    run.time = time;
    run.outcome = outcome;
    run.durationSeconds = 1.5;
    run.sourceBytes = files * 100;
    run.sourceFiles = files;
    run.mirrorBytes = files * 100;
    run.mirrorFiles = files;
    // The folders are given in byte order of their names: the root "" first, then "photos", then
    // the four-byte name that starts with byte 0xE9 and is not UTF-8. That lets a record read back
    // compare equal to a fresh MakeRun.
    run.source = {{"", 10, 1, {}},
                  {"photos", files * 100 - 10, files - 1, std::string(16, '\x01')},
                  {std::string("\xe9t\xe9\n", 4), 0, 0, {}}};
    // The mirror holds photos only, with a digest that differs from the source's, so the two
    // sides' figures can be told apart after a round trip.
    run.mirror = {{"photos", files * 100 - 10, files - 1, std::string(16, '\x02')}};
    return run;
}

// Counts the rows of `table` through its own read-only connection. It returns -1 when no row comes
// back, for instance when the table does not exist, so a vanished table never passes for an empty
// one.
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

// What the sqlite3 tool prints for `sql` run on `path` read-only, in UTC.
std::string Sqlite3(const std::string& path, const std::string& sql) {
    // The SQL goes to a script in a scratch tree and reaches the tool on standard input, so its
    // quotes need no escaping on the shell command line.
    TempTree scratch;
    const std::string script = scratch.path("q.sql");
    std::ofstream(script) << sql;
    // Standard error is merged into the output, so a failing query shows its message in the
    // compared text. The single quotes hold only while neither path contains one.
    const std::string command = "TZ=UTC0 sqlite3 -readonly '" + path + "' < '" + script + "' 2>&1";
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    // A pipe that cannot be opened yields a text that no expected output matches.
    if (pipe == nullptr) return "popen";
    std::array<char, 4096> buffer{};
    // Reads until fread returns 0, so output longer than the 4096-byte buffer is kept whole.
    for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;)
        out.append(buffer.data(), n);
    ::pclose(pipe);
    return out;
}

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A night's run of the pair /src -> /mir: one watched folder, the same on both sides.
RunRecord Night(int day, std::int64_t files, const char* name = "photos") {
    RunRecord run;
    // Nights are whole days apart from one base time, so a day number places a run inside or
    // outside a window counted in days.
    run.time = 1765600000 + std::int64_t{day} * 86400;
    run.outcome = RunOutcome::Concordant;
    run.sourceRoot = "/src";
    run.mirrorRoot = "/mir";
    // The digest depends only on the file count, so two nights with the same count carry the same
    // digest even when the folder's name differs. That is what lets a rename match.
    const FolderFigures folder{name, files * 1000, files, std::string(16, char(files % 251))};
    run.source = {{"", 0, 0, {}}, folder};
    // The mirror is a copy of the source: the run is concordant.
    run.mirror = run.source;
    run.sourceBytes = run.mirrorBytes = files * 1000;
    run.sourceFiles = run.mirrorFiles = files;
    return run;
}

// A run that could not open one side at all.
RunRecord Unread(RunRecord run, bool source) {
    (source ? run.source : run.mirror).clear();
    (source ? run.sourceWhole : run.mirrorWhole) = false;
    (source ? run.sourceListed : run.mirrorListed) = false;
    (source ? run.sourceBytes : run.mirrorBytes) = 0;
    (source ? run.sourceFiles : run.mirrorFiles) = 0;
    // A side that could not be opened makes the run a run in trouble.
    run.outcome = RunOutcome::Trouble;
    return run;
}

// Recalls, judges and records `run` as an unattended run does; what the alarm said.
std::string RecordNight(RunHistory& history, RunRecord run, int windowDays = kDefaultWindowDays) {
    std::string trouble;
    // The run is judged against the history before it is recorded, with the default threshold and
    // the given window. Any trouble from recall fails the test.
    const RunRecall recall = Recall(&history, run, kDefaultShrinkPercent, trouble, windowDays);
    EXPECT_EQ(trouble, "");
    // Any fall marks the run as alarmed, but a run already in trouble keeps Trouble as its outcome
    // rather than becoming Alarm.
    run.alarm = !recall.falls.empty();
    if (run.alarm && run.outcome != RunOutcome::Trouble) run.outcome = RunOutcome::Alarm;
    EXPECT_EQ(history.Append(run), "");
    // Returns the alarm's text, which is empty when nothing fell.
    return recall.alarm;
}

// A run with outcome Alarm still counts as complete. A later run that read nothing whole does not
// replace it as the base.
TEST(RunHistory, TheNextRunReadsTheLastCompleteOneWhole) {
    TempTree tree;
    const std::string path = tree.path("historique.db");
    {
        auto opened = RunHistory::Open(path);
        ASSERT_TRUE(opened.history) << opened.error;
        // A history just created has no base, and returns no run without any error.
        EXPECT_FALSE(opened.history->LastCompleteRun().run) << "a new history has no run";
        EXPECT_EQ(opened.history->Append(MakeRun(100, RunOutcome::Concordant, 50)), "");
        EXPECT_EQ(opened.history->Append(MakeRun(200, RunOutcome::Alarm, 30)), "");
        // A run that could not read its folders is no base for the next comparison.
        RunRecord unread = MakeRun(300, RunOutcome::Trouble, 2);
        // Every whole and listed flag is cleared, on both sides and on each folder, so nothing of
        // this run was read whole.
        unread.sourceWhole = unread.mirrorWhole = unread.sourceListed = unread.mirrorListed = false;
        for (FolderFigures& folder : unread.source) folder.whole = false;
        for (FolderFigures& folder : unread.mirror) folder.whole = false;
        EXPECT_EQ(opened.history->Append(unread), "");
    }
    // The history is reopened from disk so that what is checked is what was committed, not state
    // held in the first object.
    auto reopened = RunHistory::Open(path);
    ASSERT_TRUE(reopened.history) << reopened.error;
    const RunHistory::Previous previous = reopened.history->LastCompleteRun();
    ASSERT_EQ(previous.error, "");
    ASSERT_TRUE(previous.run);
    // The whole record must come back equal, including both digests and the non-UTF-8 name.
    RunRecord expected = MakeRun(200, RunOutcome::Alarm, 30);
    // Folders come back in byte order of their names, the root's files first.
    EXPECT_EQ(*previous.run, expected);

    // The run that could not read it has no point on the folder's curve.
    const auto series = reopened.history->SourceSeries("photos");
    // Only the two complete runs, at times 100 and 200, have a point. The photos file counts are
    // 50 − 1 and 30 − 1.
    ASSERT_EQ(series.size(), 2u);
    EXPECT_EQ(series[0].time, 100);
    EXPECT_EQ(series[0].files, 49);
    EXPECT_EQ(series[1].files, 29);
}

// Appends kKeptRuns + 48 runs with times 0, 1, …, so the first 48 must be pruned.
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
    // Pruning keeps exactly kKeptRuns runs.
    EXPECT_EQ(CountRows(path, "runs"), kKeptRuns);
    // Each run has five figure rows: four source folders (root, photos, the non-UTF-8 name, its
    // jour-i) and the mirror's photos.
    EXPECT_EQ(CountRows(path, "figures"), kKeptRuns * 5);
    // Each side has its names ("photos" on both); the folder gone in the oldest kept run keeps
    // the row that says so.
    EXPECT_EQ(CountRows(path, "folders"), 4 + kKeptRuns + 1);
    // The oldest point left is run 48, the first one not pruned.
    EXPECT_EQ(opened.history->SourceSeries("photos").front().time, 48);
}

// Each way a history can be unusable gives no history, an error that names the path, and a
// specific reason.
TEST(RunHistory, AHistoryThatCannotBeUsedSaysWhy) {
    TempTree tree;
    struct Case {
        const char* name;
        std::string path;
        const char* expected;
    };
    {
        // A plain text file, long enough to fill a page, at the history's path.
        std::ofstream(tree.path("texte.db")) << "ceci n'est pas une base de données, mais un texte "
                                                "assez long pour occuper une page entière......";
    }
    {
        // A valid SQLite database holding only a foreign table t, empty.
        sqlite3* db = nullptr;
        sqlite3_open(tree.path("autre.db").c_str(), &db);
        sqlite3_exec(db, "CREATE TABLE t(x)", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    // A directory where the history file should be.
    tree.dir("dossier.db");
    const std::array<Case, 4> cases{{
        {"not a database", tree.path("texte.db"),
         "fichier endommagé ou qui n'est pas un historique"},
        {"another program's database", tree.path("autre.db"), "base d'un autre programme"},
        {"a folder", tree.path("dossier.db"), "impossible à ouvrir"},
        {"no such folder", tree.path("absent/h.db"), "impossible à ouvrir"},
    }};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto opened = RunHistory::Open(c.path);
        EXPECT_FALSE(opened.history);
        // Every error begins with "historique", the path and " : ", whatever the reason.
        EXPECT_NE(opened.error.find("historique " + c.path + " : "), std::string::npos)
            << opened.error;
        EXPECT_NE(opened.error.find(c.expected), std::string::npos) << opened.error;
    }
    // Table t must still exist and be empty (CountRows would give -1 if it were gone), so Open
    // changed nothing in a base it refused.
    EXPECT_EQ(CountRows(tree.path("autre.db"), "t"), 0) << "another program's base is left alone";
}

// A history held by another writer can be opened. Appending waits the given time, then fails with
// a message, and the same object can append once the holder is gone.
TEST(RunHistory, ARunThatFindsTheHistoryHeldWaitsThenSaysSoAndWritesNothing) {
    TempTree tree;
    const std::string path = tree.path("h.db");
    auto first = RunHistory::Open(path);
    ASSERT_TRUE(first.history);
    ASSERT_EQ(first.history->Append(MakeRun(1, RunOutcome::Concordant, 10)), "");

    // A second connection plays the other run.
    sqlite3* holder = nullptr;
    sqlite3_open(path.c_str(), &holder);
    // Another run writing: this one can open the history, and cannot write.
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    // The 200 passed to Open is the wait the timing check below expects Append to spend before it
    // gives up.
    auto second = RunHistory::Open(path, 200);
    ASSERT_TRUE(second.history) << second.error;
    const auto asked = std::chrono::steady_clock::now();
    // This append must fail, because the holder keeps the write lock.
    const std::string error = second.history->Append(MakeRun(2, RunOutcome::Concordant, 10));
    EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(200))
        << "the run waits its time for the other before giving up";
    EXPECT_NE(error.find("occupé par une autre exécution"), std::string::npos) << error;
    // The holder commits nothing and lets go of the lock.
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
    // The reader still sees MakeRun's three source folders, so the uncommitted deletion is
    // invisible to it.
    EXPECT_EQ(previous.run->source.size(), 3u)
        << "what the other run has not committed is not seen";
    // The rollback means the deletion never lands, so the history is as run 1 left it.
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);

    // The append that failed left no partial run.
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
    // The room is the larger of the file's size and the 32 KiB index, plus 8 KiB. A 20 KiB
    // history, for example, gets 32 + 8 = 40 KiB.
    const rlim_t room = std::max<rlim_t>(st.st_size, 32 * 1024) + 8 * 1024;
    // The limit is set in a child process, so the test process itself is never limited.
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // With SIGXFSZ ignored, a write past the limit returns an error instead of killing the
        // child, so Append can report it.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{room, room};
        setrlimit(RLIMIT_FSIZE, &limit);
        auto opened = RunHistory::Open(path);
        // Exit code 3 marks a failed open, distinct from 1 (the write was accepted) and 0 (the
        // failure was reported).
        if (!opened.history) _exit(3);
        RunRecord big = MakeRun(2, RunOutcome::Concordant, 10);
        // Two thousand extra folders make the run larger than the room left.
        for (int i = 0; i < 2000; ++i)
            big.source.push_back({"dossier-" + std::to_string(i), 1, 1, {}});
        const std::string error = opened.history->Append(big);
        // The child succeeds only when Append returned an error.
        _exit(error.empty() ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed write was not said";
    // After the child, run 1 is still the last complete run and the only row in runs.
    auto opened = RunHistory::Open(path);
    ASSERT_TRUE(opened.history) << opened.error;
    const auto previous = opened.history->LastCompleteRun();
    ASSERT_TRUE(previous.run) << previous.error;
    EXPECT_EQ(previous.run->time, 1);
    EXPECT_EQ(CountRows(path, "runs"), 1);
}

// RecordOfScan drops a trailing slash from each root. A short total marks the folder it falls in,
// and also marks the side, as not whole; one on the root itself marks the root as not fully
// listed.
TEST(RunHistory, AScanIsRecordedWithWhatItReadWhole) {
    const auto row = [](const char* path) {
        ListingRow r;
        r.path = path;
        r.bytes = 10;
        r.files = 1;
        return r;
    };
    struct Case {
        const char* name;
        std::vector<ShortTotal> shortTotals;
        bool listed, whole;
        // The flags run in the same order as scan.source, after the root entry.
        std::vector<bool> folders;  // a, ab, b read whole
    };
    // A short total deep below /src/a marks a, and only a, as not whole. "ab" stays whole, so
    // folders are matched on path components and not on string prefixes.
    const Case cases[] = {
        {"all read", {}, true, true, {true, true, true}},
        {"a folder deep below a",
         {{"/src/a/x/y", "Permission non accordée"}},
         true,
         false,
         {false, true, true}},
        {"a itself", {{"/src/a", "Permission non accordée"}}, true, false, {false, true, true}},
        {"an entry of the root",
         {{"/src", "1 entrée illisible"}},
         false,
         false,
         {true, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScanResult scan;
        // The trailing slash on the root path must not survive into the record.
        scan.sourceRoot.path = "/src/";
        scan.sourceRoot.listed = true;
        scan.sourceRoot.shortTotals = c.shortTotals;
        scan.source = {row("/src/a"), row("/src/ab"), row("/src/b")};
        // The mirror root is neither listed nor given any rows.
        scan.mirrorRoot.path = "/mir/";  // could not be opened
        const RunRecord run = RecordOfScan(scan);
        EXPECT_EQ(run.sourceRoot, "/src");
        EXPECT_EQ(run.mirrorRoot, "/mir");
        EXPECT_EQ(run.sourceListed, c.listed);
        EXPECT_EQ(run.sourceWhole, c.whole);
        // There are four source entries: the root "" first, then a, ab and b at indexes 1 to 3.
        ASSERT_EQ(run.source.size(), 4u);
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(run.source[i + 1].whole, c.folders[i]) << i;
        EXPECT_FALSE(run.mirrorWhole);
        EXPECT_FALSE(run.mirrorListed);
        EXPECT_TRUE(run.mirror.empty()) << "nothing of a side that was not read is a figure";
    }
}

// Each case replays nights through RecordNight and checks, night by night, the file-count clause
// of the alarm's text.
TEST(RunHistory, TheAlarmSeesWhatTroubleAndSlowFallsHid) {
    struct Case {
        const char* name;
        std::vector<RunRecord> nights;
        std::vector<const char*> said;  // what the alarm says each night; "" for nothing
    };
    // A run in trouble for reasons other than reading still serves as a base, because its source
    // flags stay whole.
    const auto trouble = [](RunRecord run) {
        run.outcome = RunOutcome::Trouble;  // a co-recipient refused: the source was read whole
        return run;
    };
    // Across three cases the falls are 10 000 to 4 000 files, that is −60 %. An unread source
    // night, or an unread mirror night, in between is skipped, not taken as a base.
    const Case cases[] = {
        {"every run in trouble for its mail, then 60 % of the source deleted",
         {trouble(Night(0, 10000)), trouble(Night(1, 10000)), trouble(Night(2, 4000))},
         {"", "", "la source : 10 000 -> 4 000 fichiers (-60 %)"}},
        {"a night that could not read the source in between",
         {Night(0, 10000), Unread(Night(1, 10000), true), Night(2, 4000)},
         {"", "", "la source : 10 000 -> 4 000 fichiers (-60 %)"}},
        {"an unread mirror spoils nothing",
         {Night(0, 10000), Unread(Night(1, 10000), false), Night(2, 4000)},
         {"", "", "la source : 10 000 -> 4 000 fichiers (-60 %)"}},
        {"two falls of 20 % on two nights, said once",
         {Night(0, 10000), Night(1, 8000), Night(2, 6400), Night(3, 6400), Night(4, 6400)},
         {"", "", "la source : 10 000 -> 6 400 fichiers (-36 %)", "", ""}},
        {"the window forgets what is older than it",
         {Night(0, 10000), Night(8, 8000), Night(16, 6400)},
         {"", "", ""}},
        {"a folder renamed on both sides",
         {Night(0, 10000), Night(1, 10000, "photos-2026")},
         {"", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree tree;
        auto opened = RunHistory::Open(tree.path("h.db"));
        ASSERT_TRUE(opened.history) << opened.error;
        for (std::size_t night = 0; night < c.nights.size(); ++night) {
            SCOPED_TRACE(night);
            const std::string said = RecordNight(*opened.history, c.nights[night]);
            // The folder falls with the totals; the totals are said first.
            EXPECT_EQ(said.substr(0, said.find(", ")).substr(0, said.find("; ")), c.said[night]);
        }
    }
}

// Two pairs share one history. Each run is compared only with earlier runs of its own source and
// mirror roots.
TEST(RunHistory, PairsSharingOneHistoryEachCompareWithThemselves) {
    TempTree tree;
    auto opened = RunHistory::Open(tree.path("h.db"));
    ASSERT_TRUE(opened.history) << opened.error;
    RunHistory& history = *opened.history;
    const auto pair = [](RunRecord run, const char* source, const char* mirror) {
        run.sourceRoot = source;
        run.mirrorRoot = mirror;
        return run;
    };
    // The first run of each pair has nothing to compare with, so no alarm.
    EXPECT_EQ(RecordNight(history, pair(Night(0, 10000), "/a", "/sauvegarde/a")), "");
    EXPECT_EQ(RecordNight(history, pair(Night(0, 50000), "/b", "/sauvegarde/b")), "");
    EXPECT_EQ(RecordNight(history, pair(Night(1, 10000), "/a", "/sauvegarde/a")), "")
        << "the other pair's larger figures are not this one's";
    // For /b, 50 000 to 10 000 files is −80 %.
    EXPECT_NE(RecordNight(history, pair(Night(1, 10000), "/b", "/sauvegarde/b")).find("(-80 %)"),
              std::string::npos)
        << "a real fall of the other pair is not hidden";

    // source= edited: a new series, said once, compared with nothing.
    std::string trouble;
    // A new source root starts a new series. The trailing slash given here is gone from the note's
    // text.
    const RunRecord moved = pair(Night(2, 100, "autre"), "/a-nouveau/", "/sauvegarde/a");
    RunRecall recall = Recall(&history, moved, kDefaultShrinkPercent, trouble);
    EXPECT_EQ(trouble, "");
    EXPECT_EQ(recall.note,
              "historique : nouvelle série pour la source /a-nouveau et le miroir /sauvegarde/a "
              "(rien à comparer cette fois)");
    // A new series has no base, so nothing can fall.
    EXPECT_TRUE(recall.falls.empty());
    ASSERT_EQ(history.Append(moved), "");
    // Without its trailing slash the same root finds the moved run, so roots are compared after
    // the slash is dropped.
    recall = Recall(&history, pair(Night(3, 100, "autre"), "/a-nouveau", "/sauvegarde/a"),
                    kDefaultShrinkPercent, trouble);
    EXPECT_EQ(recall.note, "");
    ASSERT_TRUE(recall.previous);
    // The base is the moved run, with its 100 files.
    EXPECT_EQ(recall.previous->sourceFiles, 100);
}

// A symbolic link at the history's path, or at any of its -wal, -shm and -journal companions, is
// refused. Neither its target nor a missing target is written.
TEST(RunHistory, NothingIsWrittenThroughALinkAtAnyOfItsNames) {
    struct Case {
        const char* suffix;
        bool dangling;  // else the link leads to an existing file
    };
    const Case cases[] = {{"", true},     {"", false},     {"-wal", true},     {"-wal", false},
                          {"-shm", true}, {"-shm", false}, {"-journal", true}, {"-journal", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.suffix) + (c.dangling ? " dangling" : " to a file"));
        TempTree tree;
        const std::string path = tree.path("h.db");
        // For a companion name, a history with one run exists first. For the history's own name
        // the link stands where nothing exists yet.
        if (*c.suffix != '\0') {
            auto first = RunHistory::Open(path);
            ASSERT_TRUE(first.history) << first.error;
            ASSERT_EQ(first.history->Append(Night(0, 10)), "");
        }
        const std::string target = tree.path("cible");
        if (!c.dangling) std::ofstream(target) << "à garder";
        ASSERT_EQ(::symlink(target.c_str(), (path + c.suffix).c_str()), 0);

        std::string error;
        auto opened = RunHistory::Open(path);
        // The refusal may come from Open or from Append. Either way the error must name the link.
        if (opened.history)
            error = opened.history->Append(Night(1, 10));
        else
            error = opened.error;
        EXPECT_NE(error.find("lien symbolique refusé : " + path + c.suffix), std::string::npos)
            << error;
        // A dangling link's target must still not exist, and an existing target keeps its content.
        if (c.dangling)
            EXPECT_NE(::access(target.c_str(), F_OK), 0) << "nothing created there";
        else
            EXPECT_EQ(ReadFile(target), "à garder");
        // With the link removed, the history still holds only its first run, so the refused append
        // wrote nothing.
        if (*c.suffix != '\0') {
            ::unlink((path + c.suffix).c_str());
            EXPECT_EQ(CountRows(path, "runs"), 1);
        }
    }
}

// A trigger or view that the history does not define is refused, whether it was planted before
// Open or while the history is held open. The refusal is an exact message naming the object and
// the path.
TEST(RunHistory, AHistoryIsDataNeverCode) {
    struct Case {
        const char* name;
        const char* planted;
        const char* expected;
    };
    const Case cases[] = {
        {"a trigger that would hide the next fall",
         "CREATE TRIGGER cache AFTER INSERT ON runs BEGIN DELETE FROM changes; END",
         "historique modifié : déclencheur inconnu « cache » dans "},
        {"its view made to say other figures",
         "DROP VIEW figures; CREATE VIEW figures AS SELECT 1 AS run",
         "historique modifié : vue inconnue « figures » dans "},
        {"a view of someone else's", "CREATE VIEW tableau AS SELECT * FROM runs",
         "historique modifié : vue inconnue « tableau » dans "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each planting is tried twice: on a closed history, then on one the run holds open.
        for (const bool afterOpen : {false, true}) {
            SCOPED_TRACE(afterOpen ? "planted while the run holds it open" : "planted before");
            TempTree tree;
            const std::string path = tree.path("h.db");
            auto opened = RunHistory::Open(path);
            ASSERT_TRUE(opened.history);
            ASSERT_EQ(opened.history->Append(Night(0, 10000)), "");
            // Assigning an empty result closes the history before the intruder writes.
            if (!afterOpen) opened = {};
            sqlite3* intruder = nullptr;
            sqlite3_open(path.c_str(), &intruder);
            ASSERT_EQ(sqlite3_exec(intruder, c.planted, nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(intruder);

            // The expected message is the case's text followed by the path.
            const std::string expected = c.expected + path;
            if (!afterOpen) {
                opened = RunHistory::Open(path);
                EXPECT_FALSE(opened.history);
                EXPECT_EQ(opened.error, expected);
                continue;
            }
            // With the history already open, both reading the base and appending must see the
            // planted object and refuse it.
            EXPECT_EQ(opened.history->LastCompleteRun("/src", "/mir").error, expected);
            EXPECT_EQ(opened.history->Append(Night(1, 1000)), expected);
            EXPECT_EQ(CountRows(path, "runs"), 1);
            // Night(0, 10000) leaves four rows in changes (root and photos on each side). Four
            // rows still there shows the planted trigger never fired.
            EXPECT_EQ(CountRows(path, "changes"), 4) << "the trigger never ran";
        }
    }
}

// A reader holding an open read transaction must not make either the same history object or a
// newly opened one wait on its lock.
TEST(RunHistory, AReaderNeverHoldsARunUp) {
    TempTree tree;
    const std::string path = tree.path("h.db");
    auto opened = RunHistory::Open(path, 200);
    ASSERT_TRUE(opened.history);
    ASSERT_EQ(opened.history->Append(Night(0, 10)), "");
    sqlite3* reader = nullptr;
    sqlite3_open_v2(path.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr);
    // The BEGIN followed by a SELECT keeps a read transaction open until the COMMIT below.
    ASSERT_EQ(
        sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM figures;", nullptr, nullptr, nullptr),
        SQLITE_OK);
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(opened.history->Append(Night(1, 20)), "");
    EXPECT_EQ(RunHistory::Open(path, 200).history->Append(Night(2, 30)), "");
    // Both appends finish well within the 200 ms wait given to Open, so neither waited on the
    // reader.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(200));
    sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(reader);
    EXPECT_EQ(CountRows(path, "runs"), 3);
}

// The SQL queries in the README's history section run with the sqlite3 tool on a four-night
// history and must give exactly the expected text. Each must also appear in the manual page.
TEST(RunHistory, TheDocumentedQueriesAnswer) {
    TempTree tree;
    const std::string path = tree.path("h.db");
    {
        auto opened = RunHistory::Open(path);
        ASSERT_TRUE(opened.history);
        // The folder name is capitalized to match the name the queries use.
        RunRecord run = Night(0, 10, "Photos");
        // A three-byte name that is not UTF-8 is added as source[2].
        run.source.push_back({std::string("\xe9t\xe9", 3), 5, 1, {}});
        ASSERT_EQ(opened.history->Append(run), "");
        run.time += 86400;
        // Night 2 changes only source[2], so the Photos figures stay as they were.
        run.source[2].bytes = 6;  // another folder changes, Photos does not
        ASSERT_EQ(opened.history->Append(run), "");
        run.time += 86400;
        // Night 3 changes Photos to 20 000 bytes and 20 files.
        run.source[1].bytes = 20000;
        run.source[1].files = 20;
        ASSERT_EQ(opened.history->Append(run), "");
        run.time += 86400;
        // Night 4 could not read Photos, and the run is in trouble.
        run.source[1].whole = false;  // could not be read: unknown, not a change
        run.sourceWhole = false;
        run.outcome = RunOutcome::Trouble;
        ASSERT_EQ(opened.history->Append(run), "");
    }
    // The queries exactly as README.md gives them; the manual page gives the same.
    const std::string readme = ReadFile(SYLKE_SOURCE_DIR "/README.md");
    const std::string manual = ReadFile(SYLKE_SOURCE_DIR "/dist/sylke.1.in");
    // The first sql code block after the section heading is taken. The 7 skipped characters are
    // "```sql\n".
    const std::size_t section = readme.find("## History and monitoring");
    const std::size_t begin = readme.find("```sql\n", section);
    ASSERT_NE(begin, std::string::npos);
    const std::string block = readme.substr(begin + 7, readme.find("```", begin + 7) - begin - 7);
    std::vector<std::string> queries;
    // The block is split at each ";\n". Each piece keeps its semicolon, and blank lines between
    // queries are skipped.
    for (std::size_t at = 0; at < block.size();) {
        const std::size_t end = block.find(";\n", at);
        std::string query = block.substr(at, end - at + 1);
        // Everything up to the end of the line holding "--" is dropped, so only the query text is
        // left for comparison.
        query = query.substr(query.find('\n', query.find("--")) + 1);  // its comment
        queries.push_back(query);
        at = end + 2;
        while (at < block.size() && block[at] == '\n') ++at;
    }
    // The block must hold exactly three queries.
    ASSERT_EQ(queries.size(), 3u);
    // The first query gives the night where Photos changed. The second lists every run newest
    // first, with empty figures for the run in trouble. The third gives the last run's pair.
    const char* const expected[] = {
        "2025-12-15 04:26:40|20000\n",
        "2025-12-16 04:26:40|trouble||\n2025-12-15 04:26:40|concordant|10|10000\n"
        "2025-12-14 04:26:40|concordant|10|10000\n2025-12-13 04:26:40|concordant|10|10000\n",
        "2025-12-16 04:26:40|/src|/mir\n",
    };
    for (std::size_t i = 0; i < queries.size(); ++i) {
        SCOPED_TRACE(queries[i]);
        EXPECT_NE(manual.find(queries[i]), std::string::npos) << "not in the manual page";
        EXPECT_EQ(Sqlite3(path, queries[i]), expected[i]);
    }
    // Names are text where they are UTF-8, sides are words, and the run that could not read a
    // folder shows nothing for it, not 0.
    EXPECT_EQ(
        Sqlite3(path,
                "SELECT side, typeof(name) FROM folders WHERE name = 'Photos' ORDER BY side;"),
        "miroir|text\nsource|text\n");
    // A name that is not valid UTF-8 is stored as a blob, while UTF-8 names are text.
    EXPECT_EQ(Sqlite3(path, "SELECT typeof(name) FROM folders WHERE name = x'e974e9';"), "blob\n");
    EXPECT_EQ(Sqlite3(path,
                      "SELECT run, quote(bytes) FROM figures WHERE side = 'source' AND "
                      "name = 'Photos' ORDER BY run;"),
              "1|10000\n2|10000\n3|20000\n4|NULL\n");
}

// Repeating a run adds little to the file, yet every run still answers with its full figures. So
// unchanged figures must be stored once and shared between runs.
TEST(RunHistory, UnchangedFoldersCostNothingAndEveryRunKeepsItsFigures) {
    if (::access("/dev/shm", W_OK) == 0) ::setenv("TMPDIR", "/dev/shm", 1);
    TempTree tree;
    ::unsetenv("TMPDIR");
    const std::string path = tree.path("h.db");
    RunRecord run = Night(0, 10);
    // Twenty thousand folders go after the root and photos, at indexes 2 to 20001.
    for (int f = 0; f < 20000; ++f)
        run.source.push_back({"dossier-" + std::to_string(f), 4096, 1, std::string(16, 'd')});
    std::vector<off_t> sizes;
    for (int night = 0; night < 3; ++night) {
        if (night == 2)
            for (int f = 0; f < 200; ++f) run.source[2 + f * 100].bytes = 8192;  // 1 % changed
        {
            auto opened = RunHistory::Open(path);
            ASSERT_TRUE(opened.history);
            ASSERT_EQ(opened.history->Append(run), "");
        }
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        sizes.push_back(st.st_size);
    }
    EXPECT_LE(sizes[1] - sizes[0], 8 * 1024) << "20,000 unchanged folders";
    EXPECT_LE(sizes[2] - sizes[1], 100 * 1024) << "200 changed folders";
    // The sum is 0 + 10 000 + 20 000 × 4096 = 81 930 000. Night 3 adds 200 × 4096 = 819 200,
    // giving 82 749 200.
    EXPECT_EQ(Sqlite3(path,
                      "SELECT run, count(*), sum(bytes) FROM figures WHERE side = 'source' "
                      "GROUP BY run;"),
              "1|20002|81930000\n2|20002|81930000\n3|20002|82749200\n");
}

// An older history with integer sides, blob names and no pairs table is converted on open. Its
// runs keep their figures, except those of a run in trouble.
TEST(RunHistory, AHistoryOfTheSinglePairVersionIsCarriedOverWithItsRuns) {
    TempTree tree;
    const std::string path = tree.path("h.db");
    {
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        // Run 2 is in trouble with source totals of 0. Run 3 is "different", with a smaller
        // mirror.
        ASSERT_EQ(sqlite3_exec(db, R"(
CREATE TABLE runs(id INTEGER PRIMARY KEY, time INTEGER NOT NULL, outcome TEXT NOT NULL,
    duration REAL NOT NULL, source_bytes INTEGER NOT NULL, source_files INTEGER NOT NULL,
    mirror_bytes INTEGER NOT NULL, mirror_files INTEGER NOT NULL);
CREATE TABLE folders(id INTEGER PRIMARY KEY, name BLOB NOT NULL UNIQUE);
CREATE TABLE figures(run INTEGER NOT NULL REFERENCES runs(id) ON DELETE CASCADE,
    side INTEGER NOT NULL, folder INTEGER NOT NULL, bytes INTEGER NOT NULL,
    files INTEGER NOT NULL, digest BLOB, PRIMARY KEY(run, side, folder)) WITHOUT ROWID;
INSERT INTO folders VALUES(1, CAST('photos' AS BLOB));
INSERT INTO runs VALUES(1, 100, 'concordant', 1, 5000000, 5000, 5000000, 5000);
INSERT INTO figures VALUES(1, 0, 1, 5000000, 5000, NULL), (1, 1, 1, 5000000, 5000, NULL);
INSERT INTO runs VALUES(2, 200, 'trouble', 1, 0, 0, 5000000, 5000);
INSERT INTO figures VALUES(2, 0, 1, 0, 0, NULL), (2, 1, 1, 5000000, 5000, NULL);
INSERT INTO runs VALUES(3, 300, 'different', 1, 5000000, 5000, 4000000, 4000);
INSERT INTO figures VALUES(3, 0, 1, 5000000, 5000, NULL), (3, 1, 1, 4000000, 4000, NULL);
PRAGMA user_version=1;)",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    auto opened = RunHistory::Open(path);
    ASSERT_TRUE(opened.history) << opened.error;
    EXPECT_EQ(CountRows(path, "runs"), 3);
    // Sides become the words source and miroir, names become text, and both sides of trouble run 2
    // lose their figures, even the mirror's 5 000 000.
    EXPECT_EQ(
        Sqlite3(path,
                "SELECT run, side, typeof(name), quote(bytes) FROM figures ORDER BY run, side;"),
        "1|miroir|text|5000000\n1|source|text|5000000\n2|miroir|text|NULL\n"
        "2|source|text|NULL\n3|miroir|text|4000000\n3|source|text|5000000\n")
        << "a run in trouble may have stored 0 for what it could not read: no figure";
    // The runs go on with the pair that first looks, and the earlier ones still count.
    EXPECT_EQ(RecordNight(*opened.history, Night(4, 1000)),
              "la source : 5 000 -> 1 000 fichiers (-80 %), 4,8 Mio -> 976,6 Kio (-80 %); "
              "photos : 5 000 -> 1 000 fichiers (-80 %), 4,8 Mio -> 976,6 Kio (-80 %)");
    // The converted runs go to the pair of the first run recorded after conversion.
    EXPECT_EQ(Sqlite3(path, "SELECT source, mirror FROM pairs;"), "/src|/mir\n");
}

}  // namespace
}  // namespace sylke
