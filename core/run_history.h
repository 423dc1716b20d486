#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/run_record.h"

struct sqlite3;

namespace sylke {

// Runs kept in a history: over a year of nightly runs; older ones are pruned as runs are added.
inline constexpr int kKeptRuns = 400;

// How long a run waits for another run that holds the database.
inline constexpr int kHistoryBusyMilliseconds = 10000;

// The runs of one source/mirror pair, kept in an SQLite database so that a run can compare
// itself with the one before. Every write is one transaction: a run is recorded whole or not
// at all. Errors come back as a French text for one trouble line, never as an exception.
class RunHistory {
public:
    struct Opened;
    // Opens (and creates, with its tables) the database at `path`; a run that holds it is
    // waited for up to `busyMilliseconds`.
    static Opened Open(const std::string& path, int busyMilliseconds = kHistoryBusyMilliseconds);

    RunHistory(RunHistory&&) noexcept;
    RunHistory& operator=(RunHistory&&) noexcept;
    ~RunHistory();

    struct Previous {
        std::optional<RunRecord> run;  // none in a new history
        std::string error;             // why it could not be read; empty on success
    };
    // The latest run that is not trouble (a run that could not read everything is no base to
    // compare with), with its folders.
    Previous LastCompleteRun();

    // Appends `run` and prunes to kKeptRuns. Empty on success, else why nothing was written.
    std::string Append(const RunRecord& run);

    // One folder's source figures over the recorded runs, oldest first.
    struct Point {
        std::int64_t time = 0;
        std::int64_t bytes = 0;
        std::int64_t files = 0;
    };
    std::vector<Point> SourceSeries(const std::string& folder);

private:
    RunHistory(std::string path, sqlite3* db);
    std::string Failure(const char* what, int code) const;

    std::string path_;
    struct Closer {
        void operator()(sqlite3* db) const;
    };
    std::unique_ptr<sqlite3, Closer> db_;
};

struct RunHistory::Opened {
    std::optional<RunHistory> history;
    std::string error;  // why it could not be opened; empty on success
};

}  // namespace sylke
