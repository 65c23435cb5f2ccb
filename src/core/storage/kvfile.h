#pragma once

#include <QLoggingCategory>
#include <QString>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace talvora::storage {

Q_DECLARE_LOGGING_CATEGORY(lcStorage)

// A stored value, shared between the box's memory and the writer's queue so a big value exists once.
using SharedText = std::shared_ptr<const std::string>;
// A value given as consecutive pieces of text: the value is their concatenation (a null piece counts as empty).
// The pieces are shared, so a big value whose parts rarely change is handed over without copying them; groups of
// pieces are shared too, so a value of many parts of which one changed is handed over as a few groups.
using SharedPieces = std::shared_ptr<const std::vector<SharedText>>;
using SharedGroups = std::shared_ptr<const std::vector<SharedPieces>>;

// The concatenation of every piece of every group (null groups and pieces count as empty).
std::string joinPieces(const std::vector<SharedPieces> &groups);

// One key's newest value in a batch: a text, groups of pieces, or neither (the key is removed).
struct KvValue {
    SharedText text;
    SharedGroups groups;

    bool isRemoval() const { return !text && !groups; }
};

// The changes of one transaction: first (optionally) every row goes, then each key gets its newest value, or is
// removed.
struct KvBatch {
    bool clearFirst = false;
    std::unordered_map<std::string, KvValue> changes;

    bool empty() const { return !clearFirst && changes.empty(); }
};

// One SQLite database file holding a key-value table of texts, in WAL mode with synchronous=NORMAL: a commit is
// complete in the file as soon as it returns, so a killed program loses nothing committed, and only checkpoints sync
// to disk (a power cut may lose the last commits before one, never the file). Checkpoints are spaced out: while
// commits come, the WAL is copied into the database once it holds kCheckpointPages and at least the checkpoint
// spacing passed since the last one, so a steady stream of commits costs the disk a checkpoint (a sync of the WAL,
// then one of the database) every few seconds, not a sync per commit; the box's writer checkpoints the rest when
// writes pause. Used by one thread at a time (the box's writer thread), never shared. The file and its journals are
// for the user alone (0600).
//
// A value written as pieces is kept as one row per piece (table kv_piece, in order), and a later write of the key
// writes only the rows whose piece changed: a piece the same shared text as the one written at its place, or of
// equal content, is left as it is. So a big value of which one part changes costs the disk that part.
class KvFile {
public:
    enum class OpenResult { Ok, Corrupt, Failed };

    KvFile() = default;
    ~KvFile();
    KvFile(const KvFile &) = delete;
    KvFile &operator=(const KvFile &) = delete;

    // Opens or creates the file, checks it and reads every row into `rows`: a value kept as pieces comes as its
    // pieces (shared with what this file remembers of them, so a big value is in memory once), any other as a text.
    // Corrupt means the file is not a usable database (garbage, damaged pages); Failed means it could not be opened
    // at all. `error` says why. `busyTimeoutMs` is how long a statement waits for another connection's lock before
    // it fails.
    OpenResult open(const QString &path, int busyTimeoutMs, std::map<std::string, KvValue> *rows, QString *error);
    // The least time between two checkpoints while the WAL is below kForcedCheckpointPages.
    void setCheckpointSpacing(std::chrono::milliseconds spacing) { m_checkpointSpacing = spacing; }
    // Copies what the WAL holds into the database file, when it holds anything (the writer does this when writes
    // have paused, so the file is complete on disk and the WAL short while nothing happens).
    void checkpointIfPending();
    bool hasPendingCheckpoint() const { return m_db && m_walPages > 0; }
    // When the last checkpoint ran (the file's opening before the first).
    std::chrono::steady_clock::time_point lastCheckpoint() const { return m_lastCheckpoint; }
    // Writes the batch in one transaction; on failure nothing of it is written and `error` says why.
    bool write(const KvBatch &batch, QString *error);
    // Closes the connection (SQLite checkpoints and removes the WAL file when it is the last one).
    void close();
    bool isOpen() const { return m_db != nullptr; }

    // SQLite's (extended) result code of the last failed step, for telling a held lock from other faults.
    int lastCode() const { return m_lastCode; }
    // True when the last failure was another connection holding the file (it says nothing of the values).
    bool lastFailureWasLock() const;

    // Bytes this connection has written to the WAL and, through checkpoints, to the database file.
    quint64 bytesWritten() const { return m_bytesWritten; }

private:
    bool exec(const char *sql, QString *error);
    // Runs a prepared statement with a key and optionally an index and a text bound.
    bool step(sqlite3_stmt *stmt, const std::string &key, std::optional<qint64> index,
              const std::string *text, const char *what, QString *error);
    // Writes the rows of a pieced value that differ from what the file holds (`fresh`: the file holds nothing of
    // the key); `written` gets the pieces the file holds afterwards.
    bool writePieces(const std::string &key, const std::vector<SharedPieces> &groups, bool fresh,
                     std::vector<SharedText> *written, QString *error);
    bool prepare(const char *sql, sqlite3_stmt **stmt, QString *error);
    bool load(std::map<std::string, KvValue> *rows, QString *error);
    // Accounts the WAL frames the last commit appended and checkpoints once the WAL is long enough.
    void afterCommit();
    void checkpoint(int mode);
    QString lastError(const char *what) const;
    static int walHook(void *self, sqlite3 *db, const char *dbName, int pages);

    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_upsert = nullptr;
    sqlite3_stmt *m_delete = nullptr;
    sqlite3_stmt *m_upsertPiece = nullptr;
    sqlite3_stmt *m_deletePieces = nullptr;    // every piece of a key
    sqlite3_stmt *m_deletePiecesFrom = nullptr; // the pieces of a key from an index on
    // The pieces in the file of each key stored as pieces, as last committed.
    std::unordered_map<std::string, std::vector<SharedText>> m_pieces;
    int m_lastCode = 0;
    int m_pageSize = 4096;
    int m_walPages = 0;
    int m_walPagesCounted = 0;
    quint64 m_bytesWritten = 0;
    std::chrono::milliseconds m_checkpointSpacing{4000};
    std::chrono::steady_clock::time_point m_lastCheckpoint{};
};

} // namespace talvora::storage
