#pragma once

#include <QLoggingCategory>
#include <QString>

#include <map>
#include <memory>
#include <string>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace talvora::storage {

Q_DECLARE_LOGGING_CATEGORY(lcStorage)

// A stored value, shared between the box's memory and the writer's queue so a big value exists once.
using SharedText = std::shared_ptr<const std::string>;

// The changes of one transaction: first (optionally) every row goes, then each key gets its newest value, or is
// removed when its value is null.
struct KvBatch {
    bool clearFirst = false;
    std::unordered_map<std::string, SharedText> changes;

    bool empty() const { return !clearFirst && changes.empty(); }
};

// One SQLite database file holding a key-value table of texts, in WAL mode. Used by one thread at a time (the box's
// writer thread), never shared.
class KvFile {
public:
    enum class OpenResult { Ok, Corrupt, Failed };

    KvFile() = default;
    ~KvFile();
    KvFile(const KvFile &) = delete;
    KvFile &operator=(const KvFile &) = delete;

    // Opens or creates the file, checks it and reads every row into `rows`. Corrupt means the file is not a usable
    // database (garbage, damaged pages); Failed means it could not be opened at all. `error` says why.
    // `busyTimeoutMs` is how long a statement waits for another connection's lock before it fails.
    OpenResult open(const QString &path, int busyTimeoutMs, std::map<std::string, SharedText> *rows,
                    QString *error);
    // Writes the batch in one transaction; on failure nothing of it is written and `error` says why.
    bool write(const KvBatch &batch, QString *error);
    // Closes the connection (SQLite checkpoints and removes the WAL file when it is the last one).
    void close();
    bool isOpen() const { return m_db != nullptr; }

    // Bytes this connection has written to the WAL and, through checkpoints, to the database file.
    quint64 bytesWritten() const { return m_bytesWritten; }

private:
    bool exec(const char *sql, QString *error);
    bool prepare(const char *sql, sqlite3_stmt **stmt, QString *error);
    bool load(std::map<std::string, SharedText> *rows, QString *error);
    // Accounts the WAL frames the last commit appended and checkpoints once the WAL is long enough.
    void afterCommit();
    void checkpoint(int mode);
    QString lastError(const char *what) const;
    static int walHook(void *self, sqlite3 *db, const char *dbName, int pages);

    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_upsert = nullptr;
    sqlite3_stmt *m_delete = nullptr;
    int m_lastCode = 0;
    int m_pageSize = 4096;
    int m_walPages = 0;
    int m_walPagesCounted = 0;
    quint64 m_bytesWritten = 0;
};

} // namespace talvora::storage
