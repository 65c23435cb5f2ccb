#include "storage/kvfile.h"

#include "storage/privatefiles.h"

#include <sqlite3.h>

namespace talvora::storage {

Q_LOGGING_CATEGORY(lcStorage, "talvora.storage", QtInfoMsg)

namespace {

// While commits come, checkpoint once the WAL holds this many pages (16 MB of 4 KB pages: a streamed answer of
// ordinary length never gets there, so its checkpoint waits for the pause after it) and the spacing allows it...
constexpr int kCheckpointPages = 4096;
// ...or at once when it has grown this long (64 MB of 4 KB pages), whatever the spacing.
constexpr int kForcedCheckpointPages = 16384;
// Each WAL frame is a page plus a 24-byte frame header.
constexpr int kWalFrameHeader = 24;

bool isCorruptCode(int code)
{
    const int primary = code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

} // namespace

std::string joinPieces(const std::vector<SharedPieces> &groups)
{
    size_t size = 0;
    for (const auto &group : groups) {
        if (!group)
            continue;
        for (const auto &piece : *group)
            size += piece ? piece->size() : 0;
    }
    std::string joined;
    joined.reserve(size);
    for (const auto &group : groups) {
        if (!group)
            continue;
        for (const auto &piece : *group) {
            if (piece)
                joined += *piece;
        }
    }
    return joined;
}

KvFile::~KvFile()
{
    close();
}

bool KvFile::lastFailureWasLock() const
{
    const int primary = m_lastCode & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

QString KvFile::lastError(const char *what) const
{
    const char *message = m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(m_lastCode);
    return QStringLiteral("%1: %2 (code %3)").arg(QLatin1String(what), QString::fromUtf8(message)).arg(m_lastCode);
}

bool KvFile::exec(const char *sql, QString *error)
{
    m_lastCode = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
    if (m_lastCode == SQLITE_OK)
        return true;
    *error = lastError(sql);
    return false;
}

bool KvFile::prepare(const char *sql, sqlite3_stmt **stmt, QString *error)
{
    m_lastCode = sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, stmt, nullptr);
    if (m_lastCode == SQLITE_OK)
        return true;
    *error = lastError(sql);
    return false;
}

KvFile::OpenResult KvFile::open(const QString &path, int busyTimeoutMs, std::map<std::string, KvValue> *rows,
                                QString *error)
{
    close();
    // SQLite gives the journals the mode of the database file: made 0600 here, they are private too. Files of an
    // older run are restricted as they are found.
    makePrivateFile(path);
    for (const char *journal : {"-wal", "-shm", "-journal"})
        restrictToOwner(path + QLatin1String(journal));
    const QByteArray fileName = path.toUtf8();
    m_lastCode = sqlite3_open_v2(fileName.constData(), &m_db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (m_lastCode != SQLITE_OK) {
        *error = lastError("open");
        close();
        return OpenResult::Failed;
    }
    sqlite3_extended_result_codes(m_db, 1);
    sqlite3_busy_timeout(m_db, busyTimeoutMs);

    auto fail = [&] {
        const OpenResult result = isCorruptCode(m_lastCode) ? OpenResult::Corrupt : OpenResult::Failed;
        close();
        return result;
    };

    // The first statement reads the header: a file that is not a database fails here.
    sqlite3_stmt *stmt = nullptr;
    if (!prepare("PRAGMA journal_mode=WAL", &stmt, error))
        return fail();
    m_lastCode = sqlite3_step(stmt);
    const bool wal = m_lastCode == SQLITE_ROW
        && QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0))).compare("wal", Qt::CaseInsensitive)
            == 0;
    if (m_lastCode != SQLITE_ROW)
        *error = lastError("PRAGMA journal_mode=WAL");
    sqlite3_finalize(stmt);
    if (m_lastCode != SQLITE_ROW)
        return fail();
    if (!wal) {
        *error = QStringLiteral("the file system refused WAL mode");
        close();
        return OpenResult::Failed;
    }

    // NORMAL: a commit is not synced (a killed program loses nothing committed); checkpoints sync.
    // The same file behaviour on every platform whatever SQLite's build defaults: no page shuffling at each commit
    // (auto_vacuum, which only a new file takes) and no zeroing of freed pages (an erase rebuilds the file instead).
    // The values live in the box's memory: the file is read once, here, and then only written, so a small page cache
    // (512 KB, not SQLite's 2 MB) serves the writes and keeps nothing twice.
    if (!exec("PRAGMA synchronous=NORMAL", error) || !exec("PRAGMA journal_size_limit=8388608", error)
        || !exec("PRAGMA auto_vacuum=NONE", error) || !exec("PRAGMA secure_delete=OFF", error)
        || !exec("PRAGMA cache_size=-512", error))
        return fail();

    // A damaged page anywhere (table, index, free list) shows here rather than at a later write.
    if (!prepare("PRAGMA quick_check(1)", &stmt, error))
        return fail();
    m_lastCode = sqlite3_step(stmt);
    QByteArray check;
    if (m_lastCode == SQLITE_ROW)
        check = QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)));
    else
        *error = lastError("PRAGMA quick_check");
    sqlite3_finalize(stmt);
    if (m_lastCode != SQLITE_ROW)
        return fail();
    if (check != "ok") {
        *error = QStringLiteral("integrity check: %1").arg(QString::fromUtf8(check));
        close();
        return OpenResult::Corrupt;
    }

    if (!exec("CREATE TABLE IF NOT EXISTS kv (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL)", error)
        || !exec("CREATE TABLE IF NOT EXISTS kv_piece (key TEXT NOT NULL, idx INTEGER NOT NULL, value TEXT NOT NULL, "
                 "PRIMARY KEY (key, idx))",
                 error))
        return fail();
    if (!prepare("INSERT INTO kv (key, value) VALUES (?1, ?2) ON CONFLICT (key) DO UPDATE SET value = excluded.value",
                 &m_upsert, error)
        || !prepare("DELETE FROM kv WHERE key = ?1", &m_delete, error)
        || !prepare("INSERT INTO kv_piece (key, idx, value) VALUES (?1, ?2, ?3) "
                    "ON CONFLICT (key, idx) DO UPDATE SET value = excluded.value",
                    &m_upsertPiece, error)
        || !prepare("DELETE FROM kv_piece WHERE key = ?1", &m_deletePieces, error)
        || !prepare("DELETE FROM kv_piece WHERE key = ?1 AND idx >= ?2", &m_deletePiecesFrom, error))
        return fail();

    if (!prepare("PRAGMA page_size", &stmt, error))
        return fail();
    if (sqlite3_step(stmt) == SQLITE_ROW)
        m_pageSize = sqlite3_column_int(stmt, 0);
    sqlite3_finalize(stmt);

    if (!load(rows, error))
        return fail();

    sqlite3_wal_hook(m_db, &KvFile::walHook, this);
    m_walPages = 0;
    m_walPagesCounted = 0;
    m_lastCheckpoint = std::chrono::steady_clock::now();
    return OpenResult::Ok;
}

bool KvFile::load(std::map<std::string, KvValue> *rows, QString *error)
{
    sqlite3_stmt *stmt = nullptr;
    if (!prepare("SELECT key, value FROM kv", &stmt, error))
        return false;
    rows->clear();
    while ((m_lastCode = sqlite3_step(stmt)) == SQLITE_ROW) {
        const auto *key = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
        const int keySize = sqlite3_column_bytes(stmt, 0);
        const auto *value = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 1));
        const int valueSize = sqlite3_column_bytes(stmt, 1);
        rows->insert_or_assign(
            std::string(key ? key : "", size_t(keySize)),
            KvValue{std::make_shared<const std::string>(value ? value : "", size_t(valueSize)), nullptr});
    }
    bool ok = m_lastCode == SQLITE_DONE;
    if (!ok)
        *error = lastError("read");
    sqlite3_finalize(stmt);

    // Values kept as pieces: handed to the box as those pieces, and remembered piece by piece for the next write.
    m_pieces.clear();
    if (ok && !prepare("SELECT key, value FROM kv_piece ORDER BY key, idx", &stmt, error))
        ok = false;
    if (ok) {
        std::string currentKey;
        std::vector<SharedText> *pieces = nullptr;
        auto finishKey = [&] {
            if (!pieces)
                return;
            auto group = std::make_shared<const std::vector<SharedText>>(*pieces);
            rows->insert_or_assign(currentKey,
                                   KvValue{nullptr, std::make_shared<const std::vector<SharedPieces>>(1, group)});
        };
        while ((m_lastCode = sqlite3_step(stmt)) == SQLITE_ROW) {
            const auto *key = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
            const std::string keyText(key ? key : "", size_t(sqlite3_column_bytes(stmt, 0)));
            if (!pieces || keyText != currentKey) {
                finishKey();
                currentKey = keyText;
                pieces = &m_pieces[keyText];
            }
            const auto *value = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 1));
            pieces->push_back(std::make_shared<const std::string>(value ? value : "",
                                                                  size_t(sqlite3_column_bytes(stmt, 1))));
        }
        finishKey();
        ok = m_lastCode == SQLITE_DONE;
        if (!ok)
            *error = lastError("read pieces");
        sqlite3_finalize(stmt);
    }
    if (!ok) {
        rows->clear();
        m_pieces.clear();
    }
    return ok;
}

bool KvFile::step(sqlite3_stmt *stmt, const std::string &key, std::optional<qint64> index, const std::string *text,
                  const char *what, QString *error)
{
    int column = 1;
    sqlite3_bind_text64(stmt, column++, key.data(), key.size(), SQLITE_STATIC, SQLITE_UTF8);
    if (index)
        sqlite3_bind_int64(stmt, column++, *index);
    if (text)
        sqlite3_bind_text64(stmt, column++, text->data(), text->size(), SQLITE_STATIC, SQLITE_UTF8);
    m_lastCode = sqlite3_step(stmt);
    const bool ok = m_lastCode == SQLITE_DONE;
    if (!ok)
        *error = lastError(what);
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    return ok;
}

bool KvFile::writePieces(const std::string &key, const std::vector<SharedPieces> &groups, bool fresh,
                         std::vector<SharedText> *written, QString *error)
{
    for (const auto &group : groups) {
        if (!group)
            continue;
        for (const auto &piece : *group) {
            if (piece && !piece->empty())
                written->push_back(piece);
        }
    }
    // An empty value keeps one (empty) row, so the key stays.
    if (written->empty())
        written->push_back(std::make_shared<const std::string>());
    auto previous = fresh ? m_pieces.end() : m_pieces.find(key);
    if (previous == m_pieces.end() && !fresh) {
        // The key was a text, or absent: nothing of it is kept as pieces.
        if (!step(m_delete, key, std::nullopt, nullptr, "write", error)
            || !step(m_deletePieces, key, std::nullopt, nullptr, "write", error))
            return false;
    }
    const std::vector<SharedText> *before = previous == m_pieces.end() ? nullptr : &previous->second;
    for (size_t i = 0; i < written->size(); ++i) {
        const SharedText &piece = (*written)[i];
        if (before && i < before->size()) {
            const SharedText &old = (*before)[i];
            if (old == piece || *old == *piece)
                continue;
        }
        if (!step(m_upsertPiece, key, qint64(i), piece.get(), "write", error))
            return false;
    }
    if (before && before->size() > written->size()
        && !step(m_deletePiecesFrom, key, qint64(written->size()), nullptr, "write", error))
        return false;
    return true;
}

bool KvFile::write(const KvBatch &batch, QString *error)
{
    if (!m_db) {
        *error = QStringLiteral("the file is not open");
        return false;
    }
    if (!exec("BEGIN IMMEDIATE", error))
        return false;

    // The pieces in the file once this transaction commits: the keys written as pieces, and those that stop being.
    std::vector<std::pair<std::string, std::optional<std::vector<SharedText>>>> piecesAfter;
    bool ok = true;
    if (batch.clearFirst)
        ok = exec("DELETE FROM kv", error) && exec("DELETE FROM kv_piece", error);
    for (auto it = batch.changes.begin(); ok && it != batch.changes.end(); ++it) {
        const std::string &key = it->first;
        const KvValue &value = it->second;
        if (value.groups) {
            std::vector<SharedText> written;
            ok = writePieces(key, *value.groups, batch.clearFirst, &written, error);
            piecesAfter.emplace_back(key, std::move(written));
            continue;
        }
        if (value.text)
            ok = step(m_upsert, key, std::nullopt, value.text.get(), "write", error);
        else
            ok = step(m_delete, key, std::nullopt, nullptr, "remove", error);
        if (ok && !batch.clearFirst && m_pieces.count(key))
            ok = step(m_deletePieces, key, std::nullopt, nullptr, value.text ? "write" : "remove", error);
        piecesAfter.emplace_back(key, std::nullopt);
    }
    if (ok)
        ok = exec("COMMIT", error);
    if (!ok) {
        if (!sqlite3_get_autocommit(m_db))
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
    if (batch.clearFirst)
        m_pieces.clear();
    for (auto &[key, pieces] : piecesAfter) {
        if (pieces)
            m_pieces.insert_or_assign(key, std::move(*pieces));
        else
            m_pieces.erase(key);
    }
    afterCommit();

    if (batch.clearFirst) {
        // Erasing must not leave the old values readable in free pages or in the WAL: rebuild the file and fold
        // the WAL into it. The rows are already gone, so a failure here is only logged.
        QString vacuumError;
        if (exec("VACUUM", &vacuumError))
            afterCommit();
        else
            qCWarning(lcStorage).noquote() << "erased, but could not rebuild the file:" << vacuumError;
        checkpoint(SQLITE_CHECKPOINT_TRUNCATE);
    }
    return true;
}

int KvFile::walHook(void *self, sqlite3 *, const char *, int pages)
{
    static_cast<KvFile *>(self)->m_walPages = pages;
    return SQLITE_OK;
}

void KvFile::afterCommit()
{
    const int added = m_walPages >= m_walPagesCounted ? m_walPages - m_walPagesCounted : m_walPages;
    m_bytesWritten += quint64(added) * quint64(m_pageSize + kWalFrameHeader);
    m_walPagesCounted = m_walPages;
    // The WAL hook replaces SQLite's automatic checkpoint, so checkpoint here: not more often than the spacing, as
    // each checkpoint syncs the WAL and the database file.
    const bool spaced = std::chrono::steady_clock::now() - m_lastCheckpoint >= m_checkpointSpacing;
    if ((m_walPages >= kCheckpointPages && spaced) || m_walPages >= kForcedCheckpointPages)
        checkpoint(SQLITE_CHECKPOINT_PASSIVE);
}

void KvFile::checkpointIfPending()
{
    if (hasPendingCheckpoint())
        checkpoint(SQLITE_CHECKPOINT_PASSIVE);
}

void KvFile::checkpoint(int mode)
{
    int logFrames = 0;
    int checkpointed = 0;
    m_lastCheckpoint = std::chrono::steady_clock::now();
    if (sqlite3_wal_checkpoint_v2(m_db, nullptr, mode, &logFrames, &checkpointed) != SQLITE_OK)
        return;
    if (checkpointed > 0)
        m_bytesWritten += quint64(checkpointed) * quint64(m_pageSize);
    // A fully copied WAL starts again from its beginning with the next commit.
    if (checkpointed == logFrames) {
        m_walPages = 0;
        m_walPagesCounted = 0;
    }
}

void KvFile::close()
{
    for (sqlite3_stmt **stmt : {&m_upsert, &m_delete, &m_upsertPiece, &m_deletePieces, &m_deletePiecesFrom}) {
        if (*stmt)
            sqlite3_finalize(*stmt);
        *stmt = nullptr;
    }
    m_pieces.clear();
    if (m_db)
        sqlite3_close(m_db);
    m_db = nullptr;
}

} // namespace talvora::storage
