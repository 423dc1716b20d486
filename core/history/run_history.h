#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/history/run_record.h"

struct sqlite3;

namespace sylke {

// Runs kept per pair in a history: over a year of nightly runs; older ones are pruned as runs
// are added.
inline constexpr int kKeptRuns = 400;

// How long a run waits for another run that writes to the database.
inline constexpr int kHistoryBusyMilliseconds = 10000;

// The runs of source/mirror pairs, kept in an SQLite database so that a run can compare itself
// with the runs before it. Several pairs may share one database; each is compared with itself
// only. A folder's figures are stored when they change, so unchanged folders cost nothing.
// Every write is one transaction: a run is recorded whole or not at all. The database is data,
// never code: triggers and views do not run, and one Sylke did not create is trouble. Errors
// come back as a French text for one trouble line, never as an exception.
class RunHistory {
  public:
    struct Opened;
    // Opens (and creates, with its tables, or brings an older one up to date) the database at
    // `path`, never through a symbolic link; a run that writes to it is waited for up to
    // `busyMilliseconds`. Readers never hold a run up.
    static Opened Open(const std::string& path, int busyMilliseconds = kHistoryBusyMilliseconds);

    RunHistory(RunHistory&&) noexcept;
    RunHistory& operator=(RunHistory&&) noexcept;
    ~RunHistory();

    // What a run of one pair is compared with.
    struct Recalled {
        // None when the pair has no run yet. Else the source's totals of the last run that
        // read the source whole (sourceWhole false when there is none), and each folder with
        // its last figures read whole (a folder last seen gone is left out).
        std::optional<RunRecord> last;
        // Source side, measure by measure: the largest figure of `last` and of the runs of the
        // window since the last alarm (for the totals, since the last alarm on them).
        RunRecord peak;
        // The pair has no run while the database holds runs of others: a source or a mirror
        // renamed in the settings, or a history shared by several pairs.
        bool newSeries = false;
        std::string error;  // why it could not be read; empty on success
    };
    // `now`: the run's time; `windowDays`: how far back the peak looks.
    Recalled Recall(const std::string& sourceRoot, const std::string& mirrorRoot, std::int64_t now,
                    int windowDays);

    struct Previous {
        std::optional<RunRecord> run;  // none in a new history
        std::string error;             // why it could not be read; empty on success
    };
    // Recall(...).last for a pair, without the window.
    Previous LastCompleteRun(const std::string& sourceRoot = {},
                             const std::string& mirrorRoot = {});

    // Appends `run` to its pair's series and prunes the pair to kKeptRuns. Empty on success,
    // else why nothing was written.
    std::string Append(const RunRecord& run);

    // One folder's source figures over the recorded runs of a pair, oldest first; runs that
    // could not read it are left out. Without roots: the pair of the latest run.
    struct Point {
        std::int64_t time = 0;
        std::int64_t bytes = 0;
        std::int64_t files = 0;
    };
    std::vector<Point> SourceSeries(const std::string& folder);
    std::vector<Point> SourceSeries(const std::string& folder, const std::string& sourceRoot,
                                    const std::string& mirrorRoot);

  private:
    RunHistory(std::string path, sqlite3* db);
    std::string Failure(const char* what, int code) const;
    std::string Prepare();
    std::string Migrate();
    std::string CheckSchema() const;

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

// A root as the history names its pair: without the final "/" ("/" stays "/").
std::string PairRoot(std::string root);

}  // namespace sylke
