#pragma once

#include "storage/kvfile.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace talvora {

namespace storage {
class BoxWriter;
class WaitList;
} // namespace storage

// A user's key-value box: one SQLite file (WAL mode) whose values are JSON texts, kept as given byte for byte.
//
// Reads come from memory once the box is open. A write changes memory at once and hands the value to the box's
// writer thread, which gathers writes for a short while and persists the newest value of each key in one
// transaction, so repeated writes of one key coalesce and the caller's cost of a write does not grow with the size
// of the box. Destroying the box, flush() and the application's aboutToQuit persist what is pending.
//
// A box is used from the thread that opened it (the UI thread); its coroutines resume there. Opening a file that is
// already open in this process gives the same box (with the options it was first opened with).
class StorageBox : public std::enable_shared_from_this<StorageBox> {
public:
    struct Options {
        // How long the writer waits after a write to gather more before it persists. The wait grows while
        // transactions are slow (big values), up to maxGatherDelay, so the writer never spends most of its time
        // rewriting the same key.
        std::chrono::milliseconds gatherDelay{50};
        std::chrono::milliseconds maxGatherDelay{400};
        // Pause before a failed transaction is tried again; it grows while failures repeat, and a flush request
        // retries at once.
        std::chrono::milliseconds retryDelay{1000};
        // How long a transaction waits for another process holding the file's write lock before it fails.
        std::chrono::milliseconds busyTimeout{5000};
    };

    // Opens or creates the file (and its folder) and loads every entry into memory, off the calling thread; resumes
    // on the calling thread. Yields nullptr, and logs why, when the file cannot be opened. A corrupt file is renamed
    // aside to "<file>.corrupt-<time>" and an empty box starts in its place; that is logged too.
    static QCoro::Task<std::shared_ptr<StorageBox>> open(QString filePath);
    static QCoro::Task<std::shared_ptr<StorageBox>> open(QString filePath, Options options);

    ~StorageBox();
    StorageBox(const StorageBox &) = delete;
    StorageBox &operator=(const StorageBox &) = delete;

    QString filePath() const { return m_filePath; }

    bool contains(const std::string &key) const;
    // The stored JSON text (a copy).
    std::optional<std::string> get(const std::string &key) const;
    // The stored JSON text without a copy; null when the key is absent. The text never changes.
    storage::SharedText value(const std::string &key) const;
    // Every key, sorted.
    std::vector<std::string> keys() const;

    // Memory now, the file soon (coalesced with other writes of the key).
    void put(const std::string &key, std::string jsonText);
    void remove(const std::string &key);
    // Removes every key in memory and in the file (the file is rebuilt so no old value stays readable in it).
    // Writes made after the call are kept. Resumes once the erase is on disk; false when writing it failed.
    QCoro::Task<bool> clear();
    // Resumes once everything written so far is on disk; false when a transaction covering it failed.
    QCoro::Task<bool> flushAsync();
    // Blocks until everything written so far is on disk (for quitting only); false when that failed.
    bool flush();

    // Counters for tests and benchmarks: transactions committed, values written (or removed) by them, and bytes
    // written to the file (WAL frames and checkpointed pages).
    quint64 commitCount() const;
    quint64 valuesWritten() const;
    quint64 bytesWritten() const;

private:
    StorageBox(QString filePath, Options options);

    QString m_filePath;
    std::map<std::string, storage::SharedText> m_entries;
    std::shared_ptr<storage::BoxWriter> m_writer;
    std::shared_ptr<storage::WaitList> m_waiters;
    QMetaObject::Connection m_quitConnection;
    bool m_loaded = false;
};

} // namespace talvora
