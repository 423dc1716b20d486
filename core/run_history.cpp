/*
 * Keeps each run of a source/mirror pair in SQLite: runs holds a run's totals, folders holds each
 * folder name once, and figures holds one row per run, side and folder pointing at both. Open
 * checks the version stamp and, in a fresh file, creates the tables and stamp in one transaction.
 * Append writes a run and its figures and prunes old runs in one transaction. LastCompleteRun and
 * SourceSeries read the figures back through the same folder ids. Every failing step is turned by
 * Failure into a French text rather than an exception.
 */
#include "core/run_history.h"

#include <sqlite3.h>

#include <string_view>
#include <unordered_map>
#include <utility>

namespace sylke {
namespace {

constexpr int kSchemaVersion = 1;

// Names are BLOBs so they are stored and compared byte for byte; the cascade removes a pruned
// run's figures, which works only because Open turns foreign keys on for the connection.
constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS runs(
    id INTEGER PRIMARY KEY,
    time INTEGER NOT NULL,
    outcome TEXT NOT NULL,
    duration REAL NOT NULL,
    source_bytes INTEGER NOT NULL,
    source_files INTEGER NOT NULL,
    mirror_bytes INTEGER NOT NULL,
    mirror_files INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS folders(
    id INTEGER PRIMARY KEY,
    name BLOB NOT NULL UNIQUE);
CREATE TABLE IF NOT EXISTS figures(
    run INTEGER NOT NULL REFERENCES runs(id) ON DELETE CASCADE,
    side INTEGER NOT NULL,
    folder INTEGER NOT NULL,
    bytes INTEGER NOT NULL,
    files INTEGER NOT NULL,
    digest BLOB,
    PRIMARY KEY(run, side, folder)) WITHOUT ROWID;
)";

// Stored as the integer in figures.side; SourceSeries's query writes 0 for kSource directly.
enum Side : int { kSource = 0, kMirror = 1 };

struct StatementCloser {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementCloser>;

// Rolls back unless committed, so that an error anywhere leaves the history as it was.
class Transaction {
public:
    explicit Transaction(sqlite3* db) : db_(db) {}
    // IMMEDIATE takes the write lock at the start, waiting up to the busy timeout, so a run never
    // reads first and then fails to upgrade to writing; open_ is set only on success, so the
    // destructor never rolls back a transaction that never began.
    int Begin() {
        const int code = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        open_ = code == SQLITE_OK;
        return code;
    }
    // A failed commit leaves open_ set, so the destructor still rolls back.
    int Commit() {
        const int code = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
        if (code == SQLITE_OK) open_ = false;
        return code;
    }
    ~Transaction() {
        if (open_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

private:
    sqlite3* db_;
    bool open_ = false;
};

// The caller's statement is replaced even when preparing fails, so its previous statement is
// finalized and a failure leaves it null.
int Prepare(sqlite3* db, const char* sql, Statement& statement) {
    sqlite3_stmt* raw = nullptr;
    const int code = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
    statement.reset(raw);
    return code;
}

// The one integer a query such as "PRAGMA user_version" answers; SQLITE_ROW when it did.
int QueryInt(sqlite3* db, const char* sql, int& value) {
    Statement statement;
    int code = Prepare(db, sql, statement);
    if (code == SQLITE_OK) code = sqlite3_step(statement.get());
    if (code == SQLITE_ROW) value = sqlite3_column_int(statement.get(), 0);
    return code;
}

// Both a NULL column and a zero-length blob give a null pointer here and come back as an empty
// string; the size is read after the pointer, the order SQLite requires.
std::string ColumnBytes(sqlite3_stmt* statement, int column) {
    const void* data = sqlite3_column_blob(statement, column);
    const int size = sqlite3_column_bytes(statement, column);
    return data ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(size))
                : std::string();
}

// SQLITE_TRANSIENT makes SQLite copy the bytes, so the view may end after the call; binding as a
// blob matters because a text value never equals the BLOB names in folders.
int BindBytes(sqlite3_stmt* statement, int column, std::string_view bytes) {
    return sqlite3_bind_blob64(statement, column, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
}

// Any stored text other than the three names, "trouble" included, comes back as Trouble.
RunOutcome OutcomeFromName(std::string_view name) {
    for (RunOutcome outcome : {RunOutcome::Concordant, RunOutcome::Different, RunOutcome::Alarm})
        if (name == OutcomeName(outcome)) return outcome;
    return RunOutcome::Trouble;
}

// The mask keeps the primary result code, e.g. the extended code 517 gives 517 & 0xFF = 5,
// SQLITE_BUSY.
const char* Reason(int code) {
    switch (code & 0xFF) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED: return "occupé par une autre exécution";
        case SQLITE_FULL: return "disque plein";
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB: return "fichier endommagé ou qui n'est pas un historique";
        case SQLITE_CANTOPEN: return "impossible à ouvrir";
        case SQLITE_READONLY:
        case SQLITE_PERM: return "écriture refusée";
        case SQLITE_IOERR: return "erreur d'entrée-sortie";
        case SQLITE_NOMEM: return "mémoire insuffisante";
        default: return "erreur";
    }
}

}  // namespace

// These texts are what runs.outcome holds; LastCompleteRun's query compares against the literal
// 'trouble' this returns for Trouble.
const char* OutcomeName(RunOutcome outcome) {
    switch (outcome) {
        case RunOutcome::Concordant: return "concordant";
        case RunOutcome::Different: return "different";
        case RunOutcome::Alarm: return "alarm";
        case RunOutcome::Trouble: break;
    }
    return "trouble";
}

void RunHistory::Closer::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

RunHistory::RunHistory(std::string path, sqlite3* db) : path_(std::move(path)), db_(db) {}
RunHistory::RunHistory(RunHistory&&) noexcept = default;
RunHistory& RunHistory::operator=(RunHistory&&) noexcept = default;
RunHistory::~RunHistory() = default;

// An open connection's message describes its last failed call; without one, only the generic text
// of the code is available.
std::string RunHistory::Failure(const char* what, int code) const {
    std::string text = "historique " + path_ + " : " + what + " : " + Reason(code);
    const char* detail = db_ ? sqlite3_errmsg(db_.get()) : sqlite3_errstr(code);
    if (detail && *detail) text.append(" (").append(detail).append(")");
    return text;
}

// The handle is wrapped before checking the result because sqlite3_open_v2 can return one even on
// failure, and the Closer then closes it either way; with NOMUTEX, one connection must not be used
// by two threads at once.
RunHistory::Opened RunHistory::Open(const std::string& path, int busyMilliseconds) {
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(
        path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
        nullptr);
    RunHistory history(path, raw);
    if (opened != SQLITE_OK) return {std::nullopt, history.Failure("ouverture", opened)};
    sqlite3* db = history.db_.get();
    sqlite3_busy_timeout(db, busyMilliseconds);
    // Foreign keys are off by default for each new connection; without this, pruning runs would
    // leave their figures behind.
    int code = sqlite3_exec(db, "PRAGMA foreign_keys=ON", nullptr, nullptr, nullptr);
    if (code != SQLITE_OK) return {std::nullopt, history.Failure("ouverture", code)};

    // A file that is not a database, or one of another program, is refused before anything
    // is written to it.
    int found = 0;
    if ((code = QueryInt(db, "PRAGMA user_version", found)) != SQLITE_ROW)
        return {std::nullopt, history.Failure("lecture", code)};
    // An already stamped file is returned without taking any lock.
    if (found == kSchemaVersion) return {std::move(history), {}};
    if (found != 0)
        return {std::nullopt, "historique " + path + " : version " + std::to_string(found) +
                                  " inconnue de ce programme"};

    Transaction transaction(db);
    if ((code = transaction.Begin()) != SQLITE_OK)
        return {std::nullopt, history.Failure("création", code)};
    // Checked again inside the transaction: another run may have made the tables meanwhile.
    int existing = 0;
    // Tables in an unstamped file are either another program's or those of a run that created them
    // meanwhile; the write lock makes that run's commit, stamp included, visible here.
    code = QueryInt(db, "SELECT count(*) FROM sqlite_schema WHERE name NOT LIKE 'sqlite_%'",
                    existing);
    if (code != SQLITE_ROW) return {std::nullopt, history.Failure("lecture", code)};
    if (existing != 0) {
        if (QueryInt(db, "PRAGMA user_version", found) == SQLITE_ROW && found == kSchemaVersion)
            return {std::move(history), {}};
        return {std::nullopt, "historique " + path + " : base d'un autre programme"};
    }
    // The stamp is written in the same transaction as the tables, so no other run can see tables
    // without it.
    code = sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr);
    if (code == SQLITE_OK)
        code = sqlite3_exec(db, ("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str(),
                            nullptr, nullptr, nullptr);
    if (code == SQLITE_OK) code = transaction.Commit();
    if (code != SQLITE_OK) return {std::nullopt, history.Failure("création", code)};
    return {std::move(history), {}};
}

// Ordering by id follows insertion order, so a clock set back does not change which run counts as
// last; an empty table yields neither a run nor an error.
RunHistory::Previous RunHistory::LastCompleteRun() {
    sqlite3* db = db_.get();
    Statement run;
    int code = Prepare(db,
                       "SELECT id, time, outcome, duration, source_bytes, source_files, "
                       "mirror_bytes, mirror_files FROM runs WHERE outcome != 'trouble' "
                       "ORDER BY id DESC LIMIT 1",
                       run);
    if (code == SQLITE_OK) code = sqlite3_step(run.get());
    if (code == SQLITE_DONE) return {};
    if (code != SQLITE_ROW) return {std::nullopt, Failure("lecture", code)};

    RunRecord record;
    const sqlite3_int64 id = sqlite3_column_int64(run.get(), 0);
    record.time = sqlite3_column_int64(run.get(), 1);
    record.outcome = OutcomeFromName(ColumnBytes(run.get(), 2));
    record.durationSeconds = sqlite3_column_double(run.get(), 3);
    record.sourceBytes = sqlite3_column_int64(run.get(), 4);
    record.sourceFiles = sqlite3_column_int64(run.get(), 5);
    record.mirrorBytes = sqlite3_column_int64(run.get(), 6);
    record.mirrorFiles = sqlite3_column_int64(run.get(), 7);

    Statement figures;
    code = Prepare(db,
                   "SELECT f.side, d.name, f.bytes, f.files, f.digest FROM figures f "
                   "JOIN folders d ON d.id = f.folder WHERE f.run = ? ORDER BY f.side, d.name",
                   figures);
    if (code == SQLITE_OK) code = sqlite3_bind_int64(figures.get(), 1, id);
    // The loop continues after a successful bind or a row; DONE is the only way it ends in
    // success. Rows arrive grouped by side and, within a side, sorted by name bytes.
    while (code == SQLITE_OK || code == SQLITE_ROW) {
        code = sqlite3_step(figures.get());
        if (code != SQLITE_ROW) break;
        FolderFigures folder{ColumnBytes(figures.get(), 1), sqlite3_column_int64(figures.get(), 2),
                             sqlite3_column_int64(figures.get(), 3), ColumnBytes(figures.get(), 4)};
        (sqlite3_column_int(figures.get(), 0) == kSource ? record.source : record.mirror)
            .push_back(std::move(folder));
    }
    if (code != SQLITE_DONE) return {std::nullopt, Failure("lecture", code)};
    return {std::move(record), {}};
}

// Each early return leaves the transaction open, so its destructor rolls back the runs row too and
// the history stays as it was.
std::string RunHistory::Append(const RunRecord& record) {
    sqlite3* db = db_.get();
    Transaction transaction(db);
    int code = transaction.Begin();
    if (code != SQLITE_OK) return Failure("écriture", code);

    Statement run;
    code = Prepare(db,
                   "INSERT INTO runs(time, outcome, duration, source_bytes, source_files, "
                   "mirror_bytes, mirror_files) VALUES(?, ?, ?, ?, ?, ?, ?)",
                   run);
    if (code == SQLITE_OK) {
        sqlite3_bind_int64(run.get(), 1, record.time);
        // SQLITE_STATIC is enough because OutcomeName returns string literals.
        sqlite3_bind_text(run.get(), 2, OutcomeName(record.outcome), -1, SQLITE_STATIC);
        sqlite3_bind_double(run.get(), 3, record.durationSeconds);
        sqlite3_bind_int64(run.get(), 4, record.sourceBytes);
        sqlite3_bind_int64(run.get(), 5, record.sourceFiles);
        sqlite3_bind_int64(run.get(), 6, record.mirrorBytes);
        sqlite3_bind_int64(run.get(), 7, record.mirrorFiles);
        code = sqlite3_step(run.get());
    }
    if (code != SQLITE_DONE) return Failure("écriture", code);
    const sqlite3_int64 runId = sqlite3_last_insert_rowid(db);

    // Folder names are stored once; their ids are read in one pass rather than per folder.
    std::unordered_map<std::string, sqlite3_int64> folderIds;
    Statement known;
    code = Prepare(db, "SELECT name, id FROM folders", known);
    while (code == SQLITE_OK || code == SQLITE_ROW) {
        code = sqlite3_step(known.get());
        if (code == SQLITE_ROW)
            folderIds.emplace(ColumnBytes(known.get(), 0), sqlite3_column_int64(known.get(), 1));
    }
    if (code != SQLITE_DONE) return Failure("écriture", code);

    Statement newFolder, figure;
    code = Prepare(db, "INSERT INTO folders(name) VALUES(?)", newFolder);
    if (code == SQLITE_OK)
        code = Prepare(db,
                       "INSERT OR REPLACE INTO figures(run, side, folder, bytes, files, digest) "
                       "VALUES(?, ?, ?, ?, ?, ?)",
                       figure);
    if (code != SQLITE_OK) return Failure("écriture", code);
    for (const Side side : {kSource, kMirror}) {
        for (const FolderFigures& folder : side == kSource ? record.source : record.mirror) {
            // The placeholder 0 is overwritten right after the insert; the map also keeps a name
            // that appears on both sides, or twice, from being inserted twice.
            auto [at, added] = folderIds.try_emplace(folder.name, 0);
            if (added) {
                // The statement is reused for each name, so it is reset before its binding is
                // replaced.
                sqlite3_reset(newFolder.get());
                BindBytes(newFolder.get(), 1, folder.name);
                if ((code = sqlite3_step(newFolder.get())) != SQLITE_DONE)
                    return Failure("écriture", code);
                at->second = sqlite3_last_insert_rowid(db);
            }
            sqlite3_reset(figure.get());
            sqlite3_bind_int64(figure.get(), 1, runId);
            sqlite3_bind_int(figure.get(), 2, side);
            sqlite3_bind_int64(figure.get(), 3, at->second);
            sqlite3_bind_int64(figure.get(), 4, folder.bytes);
            sqlite3_bind_int64(figure.get(), 5, folder.files);
            // An empty digest is stored as NULL.
            if (folder.digest.empty())
                sqlite3_bind_null(figure.get(), 6);
            else
                BindBytes(figure.get(), 6, folder.digest);
            if ((code = sqlite3_step(figure.get())) != SQLITE_DONE)
                return Failure("écriture", code);
        }
    }

    // Example: with runId 1000 and kKeptRuns 400, ids up to 600 go and 601 to 1000 remain, 400
    // runs; the cascade removes their figures.
    const std::string prune =
        "DELETE FROM runs WHERE id <= " + std::to_string(runId - kKeptRuns) + ";";
    code = sqlite3_exec(db, prune.c_str(), nullptr, nullptr, nullptr);
    // Names no kept run uses any more go too, now and then: the pass reads every figure.
    if (code == SQLITE_OK && sqlite3_changes(db) > 0 && runId % 32 == 0)
        code = sqlite3_exec(db,
                            "DELETE FROM folders WHERE id NOT IN (SELECT folder FROM figures)",
                            nullptr, nullptr, nullptr);
    if (code == SQLITE_OK) code = transaction.Commit();
    if (code != SQLITE_OK) return Failure("écriture", code);
    return {};
}

// Failures give no message: a failed prepare yields no points, and a failure partway returns those
// read so far, since the loop stops at the first step that is not a row.
std::vector<RunHistory::Point> RunHistory::SourceSeries(const std::string& folder) {
    std::vector<Point> points;
    Statement series;
    int code = Prepare(db_.get(),
                       "SELECT r.time, f.bytes, f.files FROM figures f "
                       "JOIN runs r ON r.id = f.run JOIN folders d ON d.id = f.folder "
                       "WHERE d.name = ? AND f.side = 0 ORDER BY r.id",
                       series);
    if (code != SQLITE_OK) return points;
    BindBytes(series.get(), 1, folder);
    while (sqlite3_step(series.get()) == SQLITE_ROW)
        points.push_back({sqlite3_column_int64(series.get(), 0),
                          sqlite3_column_int64(series.get(), 1),
                          sqlite3_column_int64(series.get(), 2)});
    return points;
}

}  // namespace sylke
