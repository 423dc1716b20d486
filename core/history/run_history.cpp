/*
 * Keeps a history of runs in an SQLite file, one series per pair of roots. Each run gets a row of
 * runs, and each first-level folder of each side gets a row of changes only when its figures
 * differ from its last row. Open refuses links at the file's names. Prepare hardens the
 * connection, checks the version, creates or migrates the schema, and refuses any trigger or
 * unknown view. Append, in one immediate transaction, finds or adds the pair, inserts the run,
 * writes only differing folder rows through ChangeWriter, and prunes old runs. Recall reads the
 * last run and the window's peak in one snapshot.
 */
#include "core/history/run_history.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <initializer_list>
#include <map>
#include <set>
#include <string_view>
#include <tuple>
#include <utility>

#include "text/visible_text.h"

namespace sylke {
namespace {

// Stored as user_version. A higher or negative one is refused. Version 0 on an empty file, or
// version 1, is brought to this one by Migrate.
constexpr int kSchemaVersion = 2;

// A folder's figures are a row of `changes` only when they differ from its row before: the
// view `figures` gives every run's figures back. NULL figures: not read whole in that run.
constexpr const char* kSchema = R"(
CREATE TABLE pairs(
    id INTEGER PRIMARY KEY,
    source,
    mirror,
    UNIQUE(source, mirror));
CREATE TABLE runs(
    id INTEGER PRIMARY KEY,
    pair INTEGER NOT NULL REFERENCES pairs(id),
    time INTEGER NOT NULL,
    outcome TEXT NOT NULL,
    duration REAL NOT NULL,
    alarm INTEGER NOT NULL DEFAULT 0,
    source_bytes INTEGER,
    source_files INTEGER,
    mirror_bytes INTEGER,
    mirror_files INTEGER);
CREATE INDEX runs_of_pair ON runs(pair, id);
CREATE TABLE folders(
    id INTEGER PRIMARY KEY,
    pair INTEGER NOT NULL REFERENCES pairs(id),
    side TEXT NOT NULL CHECK(side IN ('source', 'miroir')),
    name NOT NULL,
    UNIQUE(pair, side, name));
CREATE TABLE changes(
    folder INTEGER NOT NULL REFERENCES folders(id),
    run INTEGER NOT NULL,
    present INTEGER NOT NULL,
    bytes INTEGER,
    files INTEGER,
    digest BLOB,
    PRIMARY KEY(folder, run)) WITHOUT ROWID;
CREATE VIEW figures AS
SELECT r.pair AS pair, r.id AS run, r.time AS time, f.side AS side, f.name AS name,
       c.bytes AS bytes, c.files AS files, c.digest AS digest
FROM runs r
JOIN folders f ON f.pair = r.pair
JOIN changes c ON c.folder = f.id
 AND c.run = (SELECT max(l.run) FROM changes l WHERE l.folder = f.id AND l.run <= r.id)
WHERE c.present;
)";

// Side names as stored, indexed by Side. The CHECK of folders accepts only these two, and
// LoadState and ReadLast take any text other than "miroir" for the source.
constexpr const char* kSideNames[] = {"source", "miroir"};
enum Side : int { kSource = 0, kMirror = 1 };

// Lets unique_ptr finalize a statement, whatever happened to it.
struct StatementCloser {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

// An empty text counts as UTF-8. The first position where Utf8SequenceLength answers 0 makes the
// text not UTF-8.
bool IsUtf8(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t length = Utf8SequenceLength(bytes, at);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

// One prepared statement; its first failure is kept, so a chain of binds and steps is checked
// once at its end.
class Query {
  public:
    // A failed prepare is kept in code_, and Step then answers that code without stepping.
    Query(sqlite3* db, const char* sql) {
        sqlite3_stmt* raw = nullptr;
        code_ = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
        statement_.reset(raw);
    }
    Query& Int(int at, std::int64_t value) {
        return Keep(sqlite3_bind_int64(statement_.get(), at, value));
    }
    Query& Real(int at, double value) {
        return Keep(sqlite3_bind_double(statement_.get(), at, value));
    }
    Query& Text(int at, const char* text) {
        // SQLITE_STATIC binds the pointer without a copy, so the text must outlive the statement's
        // use. Only string literals from kSideNames and OutcomeName are passed.
        return Keep(sqlite3_bind_text(statement_.get(), at, text, -1, SQLITE_STATIC));
    }
    // A name as TEXT when it is UTF-8, so that `name = 'Photos'` finds it; else its bytes.
    Query& Name(int at, std::string_view name) {
        // SQLITE_TRANSIENT copies the bytes, so the view may end as soon as the bind returns.
        // "Photos" binds as TEXT, while a name holding a byte such as 0xFF binds as a BLOB. The
        // same rule stores names in folders and pairs and looks them up in FindPair and Series, so
        // both land on the same row.
        return Keep(IsUtf8(name) ? sqlite3_bind_text64(statement_.get(), at, name.data(),
                                                       name.size(), SQLITE_TRANSIENT, SQLITE_UTF8)
                                 : sqlite3_bind_blob64(statement_.get(), at, name.data(),
                                                       name.size(), SQLITE_TRANSIENT));
    }
    // An empty digest is stored as NULL, and ColumnBytes reads NULL back as empty, so Known
    // compares equal across the round trip.
    Query& Bytes(int at, std::string_view bytes) {
        return Keep(bytes.empty() ? sqlite3_bind_null(statement_.get(), at)
                                  : sqlite3_bind_blob64(statement_.get(), at, bytes.data(),
                                                        bytes.size(), SQLITE_TRANSIENT));
    }
    // nullopt binds NULL, which marks a figure not read whole.
    Query& Figure(int at, std::optional<std::int64_t> value) {
        return Keep(value ? sqlite3_bind_int64(statement_.get(), at, *value)
                          : sqlite3_bind_null(statement_.get(), at));
    }
    // SQLITE_ROW or SQLITE_DONE, or the first error met.
    int Step() {
        // After a failed prepare or bind, answers that code and does not step. SQLITE_ROW or
        // SQLITE_DONE from earlier steps does not stop later ones.
        if (code_ != SQLITE_OK && code_ != SQLITE_ROW && code_ != SQLITE_DONE) return code_;
        const int code = sqlite3_step(statement_.get());
        if (code != SQLITE_ROW && code != SQLITE_DONE) code_ = code;
        return code;
    }
    // Runs a statement that answers no row, ready to be bound again.
    int Run() {
        // The reset lets ChangeWriter run its two statements once per folder. Bindings stay across
        // a reset, so every parameter is bound again before each run.
        const int code = Step();
        sqlite3_reset(statement_.get());
        return code == SQLITE_DONE ? SQLITE_OK : code;
    }
    // SQLITE_ROW and SQLITE_DONE count as success.
    int Code() const { return code_ == SQLITE_ROW || code_ == SQLITE_DONE ? SQLITE_OK : code_; }

    std::int64_t Column(int at) const { return sqlite3_column_int64(statement_.get(), at); }
    bool IsNull(int at) const { return sqlite3_column_type(statement_.get(), at) == SQLITE_NULL; }
    std::optional<std::int64_t> Maybe(int at) const {
        return IsNull(at) ? std::nullopt : std::optional(Column(at));
    }
    // Reads TEXT and BLOB alike as bytes; NULL gives an empty string.
    std::string ColumnBytes(int at) const {
        const void* data = sqlite3_column_blob(statement_.get(), at);
        const int size = sqlite3_column_bytes(statement_.get(), at);
        return data ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(size))
                    : std::string();
    }
    double Real(int at) const { return sqlite3_column_double(statement_.get(), at); }

  private:
    // Only the first failing code is kept; later ones leave it unchanged.
    Query& Keep(int code) {
        if (code_ == SQLITE_OK && code != SQLITE_OK) code_ = code;
        return *this;
    }
    std::unique_ptr<sqlite3_stmt, StatementCloser> statement_;
    int code_ = SQLITE_OK;
};

int Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

// The one integer a query answers, its parameters bound to `values` (0 for NULL or no row).
int QueryInt(sqlite3* db, const char* sql, std::int64_t& value,
             std::initializer_list<std::int64_t> values = {}) {
    // Parameters are bound as ?1, ?2 and onward, in the order of values. {pair, kKeptRuns - 1}
    // binds the pair to ?1 and the offset to ?2.
    Query query(db, sql);
    int at = 0;
    for (const std::int64_t v : values) query.Int(++at, v);
    value = query.Step() == SQLITE_ROW ? query.Column(0) : 0;
    return query.Code();
}

// Rolls back unless committed, so that an error anywhere leaves the history as it was.
class Transaction {
  public:
    explicit Transaction(sqlite3* db) : db_(db) {}
    // open_ is set only when BEGIN succeeded, so the destructor never rolls back a transaction
    // that did not start.
    int Begin(const char* how) {
        const int code = Exec(db_, how);
        open_ = code == SQLITE_OK;
        return code;
    }
    // A COMMIT that fails leaves open_ set, and the destructor then rolls back.
    int Commit() {
        const int code = Exec(db_, "COMMIT");
        if (code == SQLITE_OK) open_ = false;
        return code;
    }
    ~Transaction() {
        if (open_) Exec(db_, "ROLLBACK");
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

  private:
    sqlite3* db_;
    bool open_ = false;
};

// Any other text, "trouble" included, reads as Trouble.
RunOutcome OutcomeFromName(std::string_view name) {
    for (RunOutcome outcome : {RunOutcome::Concordant, RunOutcome::Different, RunOutcome::Alarm})
        if (name == OutcomeName(outcome)) return outcome;
    return RunOutcome::Trouble;
}

const char* Reason(int code) {
    // Extended result codes keep their primary code in the low byte, so SQLITE_BUSY_SNAPSHOT, for
    // one, reads as busy.
    switch (code & 0xFF) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return "occupé par une autre exécution";
        case SQLITE_FULL:
            return "disque plein";
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            return "fichier endommagé ou qui n'est pas un historique";
        case SQLITE_CANTOPEN:
            return "impossible à ouvrir";
        case SQLITE_READONLY:
        case SQLITE_PERM:
            return "écriture refusée";
        case SQLITE_IOERR:
            return "erreur d'entrée-sortie";
        case SQLITE_NOMEM:
            return "mémoire insuffisante";
        default:
            return "erreur";
    }
}

// What a folder's last row says: present or gone, and its figures when it was read whole.
struct Known {
    std::int64_t folder = 0;  // the folder's id
    // False for a folder with no row of changes yet, including one just added to the state. Put
    // then always writes.
    bool hasRow = false;
    bool present = false;
    std::optional<std::int64_t> bytes, files;
    std::string digest;
    // Compares only what a row of changes stores, not the id or hasRow, so Put can tell whether
    // the figures moved.
    bool operator==(const Known& o) const {
        return present == o.present && bytes == o.bytes && files == o.files && digest == o.digest;
    }
};
using FolderKey = std::pair<int, std::string>;  // side, name
using State = std::map<FolderKey, Known>;

// Loads each of the pair's folders with its latest row of changes, keyed by side and name bytes,
// the same key ChangeWriter looks up. The LEFT JOIN keeps a folder that has no row, with hasRow
// false.
int LoadState(sqlite3* db, std::int64_t pair, State& state) {
    Query query(db,
                "SELECT f.id, f.side, f.name, c.present, c.bytes, c.files, c.digest "
                "FROM folders f LEFT JOIN changes c ON c.folder = f.id AND c.run = "
                "(SELECT max(l.run) FROM changes l WHERE l.folder = f.id) WHERE f.pair = ?1");
    query.Int(1, pair);
    while (query.Step() == SQLITE_ROW) {
        Known known;
        known.folder = query.Column(0);
        // present is NOT NULL in the table, so a NULL here means the LEFT JOIN found no row.
        known.hasRow = !query.IsNull(3);
        known.present = query.Column(3) != 0;
        known.bytes = query.Maybe(4);
        known.files = query.Maybe(5);
        known.digest = query.ColumnBytes(6);
        const int side = query.ColumnBytes(1) == kSideNames[kMirror] ? kMirror : kSource;
        state.emplace(FolderKey{side, query.ColumnBytes(2)}, std::move(known));
    }
    return query.Code();
}

// Writes the rows of `run` (id `runId`) that differ from `state`, and brings `state` up to it.
class ChangeWriter {
  public:
    // Prepares its two statements once; Put binds and runs them again for each folder.
    ChangeWriter(sqlite3* db, std::int64_t pair, State& state)
        : db_(db),
          pair_(pair),
          state_(state),
          newFolder_(db, "INSERT INTO folders(pair, side, name) VALUES(?1, ?2, ?3)"),
          change_(db,
                  "INSERT OR REPLACE INTO changes(folder, run, present, bytes, files, digest) "
                  "VALUES(?1, ?2, ?3, ?4, ?5, ?6)") {}

    // Source first, then mirror. The first error stops the write, and the caller's transaction
    // takes the rest back.
    int Write(std::int64_t runId, const RunRecord& run) {
        int code = WriteSide(runId, kSource, run.source, run.sourceListed);
        return code == SQLITE_OK ? WriteSide(runId, kMirror, run.mirror, run.mirrorListed) : code;
    }

  private:
    // Every folder the run lists is written as present, with figures only when it was read whole.
    // Example: the state holds A and B present and the run lists only A. When the listing was
    // whole, B gets a row with present 0. When it was not, B stays present with NULL figures.
    int WriteSide(std::int64_t runId, int side, const std::vector<FolderFigures>& folders,
                  bool listed) {
        // The views point into folders, which outlives the call.
        std::set<std::string_view> seen;
        for (const FolderFigures& folder : folders) {
            seen.insert(folder.name);
            Known now;
            now.present = true;
            if (folder.whole) {
                now.bytes = folder.bytes;
                now.files = folder.files;
                now.digest = folder.digest;
            }
            if (const int code = Put(runId, {side, folder.name}, std::move(now)); code != SQLITE_OK)
                return code;
        }
        // A folder the run did not see went when the listing was whole, and is unknown else.
        std::vector<FolderKey> unseen;
        // Keys are gathered first and written after, so Put, which changes entries of state_,
        // never runs while state_ is being walked.
        for (const auto& [key, known] : state_)
            if (key.first == side && known.present && !seen.contains(key.second))
                unseen.push_back(key);
        for (const FolderKey& key : unseen) {
            Known now;
            now.present = !listed;
            if (const int code = Put(runId, key, std::move(now)); code != SQLITE_OK) return code;
        }
        return SQLITE_OK;
    }

    // Skips a folder whose last row already says the same. A new folder first gets a row of
    // folders, whose id is read from the last insert. INSERT OR REPLACE lets a second Put for the
    // same folder and run overwrite the first. The state is then brought up to the new row.
    // Example: a folder stored with 10 bytes and 2 files writes nothing for 10 and 2, and one row
    // for 12 and 2.
    int Put(std::int64_t runId, const FolderKey& key, Known now) {
        auto [at, added] = state_.try_emplace(key);
        Known& known = at->second;
        if (known.hasRow && known == now) return SQLITE_OK;
        if (added) {
            newFolder_.Int(1, pair_).Text(2, kSideNames[key.first]).Name(3, key.second);
            if (const int code = newFolder_.Run(); code != SQLITE_OK) return code;
            known.folder = sqlite3_last_insert_rowid(db_);
        }
        change_.Int(1, known.folder).Int(2, runId).Int(3, now.present ? 1 : 0);
        change_.Figure(4, now.bytes).Figure(5, now.files).Bytes(6, now.digest);
        if (const int code = change_.Run(); code != SQLITE_OK) return code;
        now.folder = known.folder;
        now.hasRow = true;
        known = std::move(now);
        return SQLITE_OK;
    }

    sqlite3* db_;
    std::int64_t pair_;
    State& state_;
    Query newFolder_, change_;
};

// With id 0, ?1 is never bound and stays NULL, so SQLite picks the id; MigrateRuns passes the old
// ids to keep them. A side's totals are stored NULL when that side was not read whole.
int InsertRun(sqlite3* db, std::int64_t pair, const RunRecord& run, std::int64_t id = 0) {
    Query insert(db,
                 "INSERT INTO runs(id, pair, time, outcome, duration, alarm, source_bytes, "
                 "source_files, mirror_bytes, mirror_files) "
                 "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
    if (id != 0) insert.Int(1, id);
    insert.Int(2, pair).Int(3, run.time).Text(4, OutcomeName(run.outcome));
    insert.Real(5, run.durationSeconds).Int(6, run.alarm ? 1 : 0);
    const auto whole = [](bool whole, std::int64_t value) {
        return whole ? std::optional(value) : std::nullopt;
    };
    insert.Figure(7, whole(run.sourceWhole, run.sourceBytes))
        .Figure(8, whole(run.sourceWhole, run.sourceFiles))
        .Figure(9, whole(run.mirrorWhole, run.mirrorBytes))
        .Figure(10, whole(run.mirrorWhole, run.mirrorFiles));
    return insert.Run();
}

// The pair's id: 0 when it has none yet. A history brought up from the single-pair version
// has a pair without roots, which the first pair to look takes for its own.
int FindPair(sqlite3* db, const std::string& source, const std::string& mirror, std::int64_t& pair,
             bool& unnamed) {
    Query named(db, "SELECT id FROM pairs WHERE source = ?1 AND mirror = ?2");
    named.Name(1, source).Name(2, mirror);
    pair = named.Step() == SQLITE_ROW ? named.Column(0) : 0;
    unnamed = false;
    if (pair != 0 || named.Code() != SQLITE_OK) return named.Code();
    unnamed = true;
    return QueryInt(db, "SELECT id FROM pairs WHERE source IS NULL ORDER BY id LIMIT 1", pair);
}

// A pair found by its roots is used as it is. An unnamed pair is claimed by writing the roots into
// it. Otherwise a new pair is inserted and its id read back.
int AddPair(sqlite3* db, const RunRecord& run, std::int64_t& pair) {
    bool unnamed = false;
    const std::string source = PairRoot(run.sourceRoot), mirror = PairRoot(run.mirrorRoot);
    if (const int code = FindPair(db, source, mirror, pair, unnamed); code != SQLITE_OK)
        return code;
    if (pair != 0 && !unnamed) return SQLITE_OK;
    Query write(db, pair != 0 ? "UPDATE pairs SET source = ?1, mirror = ?2 WHERE id = ?3"
                              : "INSERT INTO pairs(source, mirror) VALUES(?1, ?2)");
    write.Name(1, source).Name(2, mirror);
    if (pair != 0) write.Int(3, pair);
    const int code = write.Run();
    if (pair == 0) pair = sqlite3_last_insert_rowid(db);
    return code;
}

// Keeps the pair's last kKeptRuns runs. A row of `changes` older than the oldest kept run
// stays while it is a folder's state in that run; only rows that a later one replaces before
// it, and folders gone before it, go.
int Prune(sqlite3* db, std::int64_t pair, std::int64_t runId) {
    // oldest is the pair's first run and kept the kKeptRuns-th newest. With fewer runs, kept is 0
    // and nothing goes.
    std::int64_t oldest = 0, kept = 0;
    int code = QueryInt(db, "SELECT min(id) FROM runs WHERE pair = ?1", oldest, {pair});
    if (code == SQLITE_OK)
        code =
            QueryInt(db, "SELECT id FROM runs WHERE pair = ?1 ORDER BY id DESC LIMIT 1 OFFSET ?2",
                     kept, {pair, kKeptRuns - 1});
    if (code != SQLITE_OK || kept == 0 || oldest >= kept) return code;
    // Order matters. The first statement, for each folder row from oldest to kept, deletes the row
    // just before it, which that row replaces by kept. The second deletes rows before kept that
    // mark a folder gone, after the first has used them to reach their predecessors. The third
    // deletes the old runs. With the cut-off at run 6, a folder with rows at 2 and 5 loses 2 and
    // keeps 5. One with rows at 2 and 4, gone at 4, loses both.
    const char* const statements[] = {
        "DELETE FROM changes WHERE (folder, run) IN (SELECT n.folder, (SELECT max(p.run) FROM "
        "changes p WHERE p.folder = n.folder AND p.run < n.run) FROM folders f JOIN changes n "
        "ON n.folder = f.id AND n.run BETWEEN ?2 AND ?3 WHERE f.pair = ?1)",
        "DELETE FROM changes WHERE (folder, run) IN (SELECT n.folder, n.run FROM folders f "
        "JOIN changes n ON n.folder = f.id AND n.run >= ?2 AND n.run < ?3 "
        "WHERE f.pair = ?1 AND n.present = 0)",
        "DELETE FROM runs WHERE pair = ?1 AND id < ?3",
    };
    for (const char* sql : statements) {
        Query query(db, sql);
        query.Int(1, pair).Int(2, oldest).Int(3, kept);
        if ((code = query.Run()) != SQLITE_OK) return code;
    }
    // Names no kept run uses any more go too, now and then: the pass looks at every folder.
    if (runId % 32 != 0) return SQLITE_OK;
    Query names(db,
                "DELETE FROM folders WHERE pair = ?1 AND NOT EXISTS "
                "(SELECT 1 FROM changes c WHERE c.folder = folders.id)");
    return names.Int(1, pair).Run();
}

// The views of the schema, as SQLite keeps their text.
const std::set<std::pair<std::string, std::string>>& OwnViews() {
    static const std::set<std::pair<std::string, std::string>> views = [] {
        std::set<std::pair<std::string, std::string>> found;
        sqlite3* raw = nullptr;
        sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr);
        std::unique_ptr<sqlite3, decltype(&sqlite3_close_v2)> db(raw, &sqlite3_close_v2);
        if (Exec(db.get(), kSchema) != SQLITE_OK) return found;
        Query query(db.get(), "SELECT name, sql FROM sqlite_schema WHERE type = 'view'");
        while (query.Step() == SQLITE_ROW)
            found.emplace(query.ColumnBytes(0), query.ColumnBytes(1));
        return found;
    }();
    return views;
}

// The run the alarm compares with (see RunHistory::Recalled::last).
int ReadLast(sqlite3* db, std::int64_t pair, RunHistory::Recalled& recalled) {
    const char* const sql[] = {
        "SELECT time, outcome, duration, alarm, source_bytes, source_files, mirror_bytes, "
        "mirror_files FROM runs WHERE pair = ?1 AND source_bytes IS NOT NULL "
        "ORDER BY id DESC LIMIT 1",
        "SELECT time, outcome, duration, alarm, source_bytes, source_files, mirror_bytes, "
        "mirror_files FROM runs WHERE pair = ?1 ORDER BY id DESC LIMIT 1"};
    // last is engaged before any query, so it is set even when neither query finds a run.
    RunRecord& last = recalled.last.emplace();
    for (const char* text : sql) {
        Query run(db, text);
        run.Int(1, pair);
        if (run.Step() != SQLITE_ROW) {
            if (run.Code() != SQLITE_OK) return run.Code();
            continue;
        }
        last.time = run.Column(0);
        last.outcome = OutcomeFromName(run.ColumnBytes(1));
        last.durationSeconds = run.Real(2);
        last.alarm = run.Column(3) != 0;
        // A NULL total means the side was not read whole; Column reads it as 0.
        last.sourceWhole = !run.IsNull(4);
        last.sourceBytes = run.Column(4);
        last.sourceFiles = run.Column(5);
        last.mirrorWhole = !run.IsNull(6);
        last.mirrorBytes = run.Column(6);
        last.mirrorFiles = run.Column(7);
        break;
    }
    Query folders(db,
                  "SELECT f.side, f.name, c.bytes, c.files, c.digest FROM folders f "
                  "JOIN changes c ON c.folder = f.id AND c.run = (SELECT l.run FROM changes l "
                  "WHERE l.folder = f.id AND (l.present = 0 OR l.bytes IS NOT NULL) "
                  "ORDER BY l.run DESC LIMIT 1) WHERE f.pair = ?1 AND c.present");
    folders.Int(1, pair);
    while (folders.Step() == SQLITE_ROW) {
        FolderFigures folder{folders.ColumnBytes(1), folders.Column(2), folders.Column(3),
                             folders.ColumnBytes(4)};
        (folders.ColumnBytes(0) == kSideNames[kMirror] ? last.mirror : last.source)
            .push_back(std::move(folder));
    }
    // TEXT and BLOB names sort apart in SQL; the record goes by bytes.
    const auto byName = [](const FolderFigures& a, const FolderFigures& b) {
        return a.name < b.name;
    };
    std::sort(last.source.begin(), last.source.end(), byName);
    std::sort(last.mirror.begin(), last.mirror.end(), byName);
    return folders.Code();
}

// The largest figures of the window's runs since the last alarm, measure by measure, with the
// last run's (see RunHistory::Recalled::peak).
int ReadPeak(sqlite3* db, std::int64_t pair, std::int64_t since, RunHistory::Recalled& recalled) {
    const RunRecord& last = *recalled.last;
    RunRecord& peak = recalled.peak;
    peak.sourceWhole = last.sourceWhole;
    peak.sourceBytes = last.sourceBytes;
    peak.sourceFiles = last.sourceFiles;
    std::int64_t totalsAlarm = 0, alarm = 0, first = 0;
    int code = QueryInt(db,
                        "SELECT max(id) FROM runs WHERE pair = ?1 AND alarm "
                        "AND source_bytes IS NOT NULL",
                        totalsAlarm, {pair});
    if (code != SQLITE_OK) return code;
    Query totals(db,
                 "SELECT max(source_bytes), max(source_files) FROM runs "
                 "WHERE pair = ?1 AND time >= ?2 AND id >= ?3");
    totals.Int(1, pair).Int(2, since).Int(3, totalsAlarm);
    if (totals.Step() == SQLITE_ROW && !totals.IsNull(0)) {
        peak.sourceBytes =
            peak.sourceWhole ? std::max(peak.sourceBytes, totals.Column(0)) : totals.Column(0);
        peak.sourceFiles =
            peak.sourceWhole ? std::max(peak.sourceFiles, totals.Column(1)) : totals.Column(1);
        peak.sourceWhole = true;
    }
    if ((code = totals.Code()) != SQLITE_OK) return code;

    // Folder peaks start from the last run's source figures, keyed by name bytes.
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> folders;
    for (const FolderFigures& folder : last.source)
        folders[folder.name] = {folder.bytes, folder.files};
    // alarm is the latest alarm run, with or without totals. first is the earliest run in the
    // window from that alarm on, or 0 when there is none.
    code = QueryInt(db, "SELECT max(id) FROM runs WHERE pair = ?1 AND alarm", alarm, {pair});
    if (code == SQLITE_OK)
        code = QueryInt(db, "SELECT min(id) FROM runs WHERE pair = ?1 AND time >= ?2 AND id >= ?3",
                        first, {pair, since, alarm});
    if (code != SQLITE_OK) return code;
    // Example: a folder last at 100 bytes, at 120 in its row as the window began, and at 90 in a
    // later row gets a peak of 120.
    if (first != 0) {
        // A folder's figures in the window: its row as the window began, and every one after.
        const char* const sql[] = {
            "SELECT f.name, c.bytes, c.files FROM folders f JOIN changes c ON c.folder = f.id "
            "AND c.run = (SELECT max(l.run) FROM changes l WHERE l.folder = f.id AND l.run <= ?2) "
            "WHERE f.pair = ?1 AND f.side = 'source' AND c.present AND c.bytes IS NOT NULL",
            "SELECT f.name, max(c.bytes), max(c.files) FROM folders f JOIN changes c "
            "ON c.folder = f.id AND c.run > ?2 WHERE f.pair = ?1 AND f.side = 'source' "
            "AND c.present AND c.bytes IS NOT NULL GROUP BY f.id"};
        for (const char* text : sql) {
            Query window(db, text);
            window.Int(1, pair).Int(2, first);
            while (window.Step() == SQLITE_ROW) {
                auto [at, added] =
                    folders.try_emplace(window.ColumnBytes(0), window.Column(1), window.Column(2));
                if (added) continue;
                at->second.first = std::max(at->second.first, window.Column(1));
                at->second.second = std::max(at->second.second, window.Column(2));
            }
            if ((code = window.Code()) != SQLITE_OK) return code;
        }
    }
    // The map orders names by bytes, so peak.source comes sorted, with no digest.
    for (const auto& [name, figures] : folders)
        peak.source.push_back({name, figures.first, figures.second, {}});
    return SQLITE_OK;
}

// For each run of the pair, in id order, gives the source folder's figures as of that run, only
// when present and whole. pair 0 matches no run and gives no points.
std::vector<RunHistory::Point> Series(sqlite3* db, std::int64_t pair, const std::string& folder) {
    std::vector<RunHistory::Point> points;
    Query series(
        db,
        "SELECT r.time, c.bytes, c.files FROM runs r JOIN folders f ON f.pair = r.pair "
        "AND f.side = 'source' AND f.name = ?2 JOIN changes c ON c.folder = f.id AND "
        "c.run = (SELECT max(l.run) FROM changes l WHERE l.folder = f.id AND l.run <= r.id) "
        "WHERE r.pair = ?1 AND c.present AND c.bytes IS NOT NULL ORDER BY r.id");
    series.Int(1, pair).Name(2, folder);
    while (series.Step() == SQLITE_ROW)
        points.push_back({series.Column(0), series.Column(1), series.Column(2)});
    return points;
}

// The runs of the single-pair version, each as the new version writes a run: a run in trouble
// there may have stored 0 for what it could not read, so its figures are kept as unknown.
int MigrateRuns(sqlite3* db) {
    // Pair 1 gets no roots, so FindPair takes it as the unnamed pair and the first named pair to
    // look claims it. Runs are read in id order and written with their old ids. One State serves
    // them all, so a folder's row is written only when it changed since the run before.
    if (const int code = Exec(db, "INSERT INTO pairs(id) VALUES(1)"); code != SQLITE_OK)
        return code;
    State state;
    ChangeWriter writer(db, 1, state);
    Query runs(db,
               "SELECT id, time, outcome, duration, source_bytes, source_files, mirror_bytes, "
               "mirror_files FROM v1_runs ORDER BY id");
    while (runs.Step() == SQLITE_ROW) {
        RunRecord run;
        const std::int64_t id = runs.Column(0);
        run.time = runs.Column(1);
        run.outcome = OutcomeFromName(runs.ColumnBytes(2));
        run.durationSeconds = runs.Real(3);
        run.sourceBytes = runs.Column(4);
        run.sourceFiles = runs.Column(5);
        run.mirrorBytes = runs.Column(6);
        run.mirrorFiles = runs.Column(7);
        // The old rows keep no alarm flag; it is taken from the outcome.
        run.alarm = run.outcome == RunOutcome::Alarm;
        const bool trusted = run.outcome != RunOutcome::Trouble;
        // A run in trouble is stored with NULL totals and NULL folder figures. Folders it did not
        // list stay present rather than gone.
        run.sourceWhole = run.mirrorWhole = run.sourceListed = run.mirrorListed = trusted;
        Query figures(db,
                      "SELECT f.side, d.name, f.bytes, f.files, f.digest FROM v1_figures f "
                      "JOIN v1_folders d ON d.id = f.folder WHERE f.run = ?1");
        figures.Int(1, id);
        while (figures.Step() == SQLITE_ROW) {
            FolderFigures folder{figures.ColumnBytes(1), figures.Column(2), figures.Column(3),
                                 figures.ColumnBytes(4), trusted};
            (figures.Column(0) == kSource ? run.source : run.mirror).push_back(std::move(folder));
        }
        int code = figures.Code();
        if (code == SQLITE_OK) code = InsertRun(db, 1, run, id);
        if (code == SQLITE_OK) code = writer.Write(id, run);
        if (code != SQLITE_OK) return code;
    }
    return runs.Code();
}

}  // namespace

// Strips trailing slashes but keeps a lone root: "/data//" gives "/data", "/" stays "/", and an
// empty text stays empty.
std::string PairRoot(std::string root) {
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root;
}

// These names are stored in runs.outcome, read back by OutcomeFromName, and exported as the
// outcome label.
const char* OutcomeName(RunOutcome outcome) {
    switch (outcome) {
        case RunOutcome::Concordant:
            return "concordant";
        case RunOutcome::Different:
            return "different";
        case RunOutcome::Alarm:
            return "alarm";
        case RunOutcome::Trouble:
            break;
    }
    return "trouble";
}

// sqlite3_close_v2 lets the handle close even while statements remain unfinalized.
void RunHistory::Closer::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

RunHistory::RunHistory(std::string path, sqlite3* db) : path_(std::move(path)), db_(db) {}
RunHistory::RunHistory(RunHistory&&) noexcept = default;
RunHistory& RunHistory::operator=(RunHistory&&) noexcept = default;
RunHistory::~RunHistory() = default;

// Takes the connection's own message when there is one, else the generic text of the code. An
// empty detail adds nothing.
std::string RunHistory::Failure(const char* what, int code) const {
    std::string text = "historique " + path_ + " : " + what + " : " + Reason(code);
    const char* detail = db_ ? sqlite3_errmsg(db_.get()) : sqlite3_errstr(code);
    if (detail && *detail) text.append(" (").append(detail).append(")");
    return text;
}

RunHistory::Opened RunHistory::Open(const std::string& path, int busyMilliseconds) {
    // Run as root in a folder others may write to, a link planted at one of these names would
    // have the history written, or created, where it points. SQLite refuses to follow them
    // too; looking first names the link.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        // Checks the database itself and the WAL, shared-memory and journal files SQLite may
        // create beside it.
        const std::string name = path + suffix;
        struct stat st {};
        if (::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            return {std::nullopt, "historique " + path + " : lien symbolique refusé : " + name +
                                      " (rien n'est écrit à travers un lien)"};
    }
    sqlite3* raw = nullptr;
    // SQLITE_OPEN_CREATE makes an empty file, which Prepare reads as version 0 and builds.
    const int opened = sqlite3_open_v2(
        path.c_str(), &raw,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
        nullptr);
    // Built even when opening failed, so Failure can read the handle's message and Closer closes
    // it.
    RunHistory history(path, raw);
    if (opened != SQLITE_OK) return {std::nullopt, history.Failure("ouverture", opened)};
    // Another run holding the lock is waited for up to busyMilliseconds before SQLITE_BUSY is
    // returned.
    sqlite3_busy_timeout(raw, busyMilliseconds);
    if (std::string error = history.Prepare(); !error.empty()) return {std::nullopt, error};
    return {std::move(history), {}};
}

std::string RunHistory::Prepare() {
    // Hardening comes before anything in the file is read. Then come the version, write-ahead
    // mode, the migration when needed, and the schema check.
    sqlite3* db = db_.get();
    // Whoever can write the file must not get code run inside Sylke's transaction: no trigger
    // fires, no view is read, no function of the schema has side effects, and the schema
    // itself cannot be written to.
    int code = sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    if (code == SQLITE_OK) code = sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    if (code == SQLITE_OK) code = sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
    if (code == SQLITE_OK) code = Exec(db, "PRAGMA trusted_schema=OFF");
    // Foreign keys are enforced, so a run or folder row must name an existing pair.
    if (code == SQLITE_OK) code = Exec(db, "PRAGMA foreign_keys=ON");
    if (code != SQLITE_OK) return Failure("ouverture", code);

    // A file that is not a database, or one of another program, is refused before anything
    // is written to it.
    std::int64_t found = 0;
    if ((code = QueryInt(db, "PRAGMA user_version", found)) != SQLITE_OK)
        return Failure("lecture", code);
    // Example: user_version 3 is refused, 1 is migrated, and 2 is used as it is.
    if (found > kSchemaVersion || found < 0)
        return "historique " + path_ + " : version " + std::to_string(found) +
               " inconnue de ce programme";
    std::int64_t objects = 0;
    if ((code = QueryInt(db, "SELECT count(*) FROM sqlite_schema", objects)) != SQLITE_OK)
        return Failure("lecture", code);
    if (found == 0 && objects != 0) return "historique " + path_ + " : base d'un autre programme";
    // Write-ahead: someone reading the history meanwhile never holds a run up. Where the file
    // system cannot share memory the mode stays as it was, and a run still works.
    Exec(db, "PRAGMA journal_mode=WAL");
    std::string error = found == kSchemaVersion ? std::string() : Migrate();
    return error.empty() ? CheckSchema() : error;
}

std::string RunHistory::Migrate() {
    sqlite3* db = db_.get();
    Transaction transaction(db);
    // BEGIN IMMEDIATE takes the write lock at once, so two runs never migrate together. Any
    // failure leaves the Transaction to roll everything back, user_version included.
    int code = transaction.Begin("BEGIN IMMEDIATE");
    if (code != SQLITE_OK) return Failure("création", code);
    // Checked again inside the transaction: another run may have done it meanwhile.
    std::int64_t found = 0, objects = 0;
    code = QueryInt(db, "PRAGMA user_version", found);
    if (code == SQLITE_OK) code = QueryInt(db, "SELECT count(*) FROM sqlite_schema", objects);
    if (code != SQLITE_OK) return Failure("lecture", code);
    if (found == kSchemaVersion) return {};
    if (found == 0 && objects != 0) return "historique " + path_ + " : base d'un autre programme";
    // Renaming first frees the names runs, folders and figures before kSchema creates its tables
    // and view under them.
    if (found == 1)
        code = Exec(db,
                    "ALTER TABLE figures RENAME TO v1_figures;"
                    "ALTER TABLE folders RENAME TO v1_folders;"
                    "ALTER TABLE runs RENAME TO v1_runs;");
    // On an empty file, version 0, only the schema is created.
    if (code == SQLITE_OK) code = Exec(db, kSchema);
    if (code == SQLITE_OK && found == 1) code = MigrateRuns(db);
    if (code == SQLITE_OK && found == 1)
        code = Exec(db, "DROP TABLE v1_figures; DROP TABLE v1_folders; DROP TABLE v1_runs;");
    if (code == SQLITE_OK)
        code = Exec(db, ("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str());
    if (code == SQLITE_OK) code = transaction.Commit();
    return code == SQLITE_OK ? std::string() : Failure("création", code);
}

std::string RunHistory::CheckSchema() const {
    // Any trigger is refused. A view passes only when its name and stored text match a view of
    // kSchema exactly; the name is shown through VisibleText.
    Query query(db_.get(),
                "SELECT type, name, sql FROM sqlite_schema WHERE type IN ('trigger', 'view')");
    while (query.Step() == SQLITE_ROW) {
        const std::string type = query.ColumnBytes(0), name = query.ColumnBytes(1);
        if (type == "view" && OwnViews().contains({name, query.ColumnBytes(2)})) continue;
        return std::string("historique modifié : ") +
               (type == "view" ? "vue inconnue « " : "déclencheur inconnu « ") + VisibleText(name) +
               " » dans " + path_;
    }
    return query.Code() == SQLITE_OK ? std::string() : Failure("lecture", query.Code());
}

RunHistory::Recalled RunHistory::Recall(const std::string& sourceRoot,
                                        const std::string& mirrorRoot, std::int64_t now,
                                        int windowDays) {
    Recalled recalled;
    sqlite3* db = db_.get();
    // One snapshot: a run writing meanwhile changes nothing of what this one reads.
    Transaction transaction(db);
    // A deferred BEGIN, never committed: the destructor rolls it back once the reads are done.
    int code = transaction.Begin("BEGIN");
    if (code != SQLITE_OK) return {{}, {}, false, Failure("lecture", code)};
    if (std::string error = CheckSchema(); !error.empty()) return {{}, {}, false, error};
    std::int64_t pair = 0, runs = 0;
    bool unnamed = false;
    code = FindPair(db, PairRoot(sourceRoot), PairRoot(mirrorRoot), pair, unnamed);
    if (code == SQLITE_OK && pair != 0)
        code = QueryInt(db, "SELECT count(*) FROM runs WHERE pair = ?1", runs, {pair});
    // A pair with no runs returns with no last run. newSeries says whether the file holds runs of
    // other pairs.
    if (code == SQLITE_OK && runs == 0) {
        code = QueryInt(db, "SELECT count(*) FROM runs", runs);
        recalled.newSeries = runs > 0;
        if (code == SQLITE_OK) return recalled;
    }
    if (code == SQLITE_OK) code = ReadLast(db, pair, recalled);
    if (code == SQLITE_OK)
        code = ReadPeak(db, pair, now - std::int64_t{windowDays} * 86400, recalled);
    if (code != SQLITE_OK) return {{}, {}, false, Failure("lecture", code)};
    recalled.last->sourceRoot = PairRoot(sourceRoot);
    recalled.last->mirrorRoot = PairRoot(mirrorRoot);
    return recalled;
}

RunHistory::Previous RunHistory::LastCompleteRun(const std::string& sourceRoot,
                                                 const std::string& mirrorRoot) {
    // With now and windowDays both 0, the window starts at time 0. Only the last run is handed
    // back.
    Recalled recalled = Recall(sourceRoot, mirrorRoot, 0, 0);
    return {std::move(recalled.last), std::move(recalled.error)};
}

std::string RunHistory::Append(const RunRecord& run) {
    sqlite3* db = db_.get();
    Transaction transaction(db);
    int code = transaction.Begin("BEGIN IMMEDIATE");
    if (code != SQLITE_OK) return Failure("écriture", code);
    // Checked where no one else can write: what this run commits runs no one's code.
    if (std::string error = CheckSchema(); !error.empty()) return error;
    std::int64_t pair = 0;
    code = AddPair(db, run, pair);
    if (code == SQLITE_OK) code = InsertRun(db, pair, run);
    // Read right after the insert and used only when the insert succeeded.
    const std::int64_t runId = sqlite3_last_insert_rowid(db);
    State state;
    if (code == SQLITE_OK) code = LoadState(db, pair, state);
    if (code == SQLITE_OK) code = ChangeWriter(db, pair, state).Write(runId, run);
    // Prune runs inside the same transaction, so a failure there takes the run back too.
    if (code == SQLITE_OK) code = Prune(db, pair, runId);
    if (code == SQLITE_OK) code = transaction.Commit();
    return code == SQLITE_OK ? std::string() : Failure("écriture", code);
}

std::vector<RunHistory::Point> RunHistory::SourceSeries(const std::string& folder) {
    std::int64_t pair = 0;
    // Uses the pair of the file's latest run, whichever pair that is. Errors are not reported, and
    // an empty file gives pair 0 and no points.
    QueryInt(db_.get(), "SELECT pair FROM runs ORDER BY id DESC LIMIT 1", pair);
    return Series(db_.get(), pair, folder);
}

std::vector<RunHistory::Point> RunHistory::SourceSeries(const std::string& folder,
                                                        const std::string& sourceRoot,
                                                        const std::string& mirrorRoot) {
    std::int64_t pair = 0;
    bool unnamed = false;
    // Errors are not reported. Roots that match no pair fall back to the unnamed pair, as in
    // FindPair, or else give pair 0 and no points.
    FindPair(db_.get(), PairRoot(sourceRoot), PairRoot(mirrorRoot), pair, unnamed);
    return Series(db_.get(), pair, folder);
}

}  // namespace sylke
