#pragma once

#include "storage/kvfile.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>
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
// of the box. Transactions are paced: at most one per minCommitInterval (longer while transactions are slow), so a
// value rewritten a thousand times a second (a streamed answer) costs the file about ten commits a second, and
// commits are not synced (see KvFile: only spaced-out checkpoints sync). A value may also be written as pieces
// (putPieces): the caller hands over shared texts without joining them, and the file keeps one row per piece, so a
// write of a big value of which one piece changed costs the disk about that piece. Destroying the box, flush() and
// the application's aboutToQuit persist what is pending.
//
// A failed transaction is tried again, key by key, so one value that cannot be written never holds back the others;
// the keys that keep failing are retried less and less often for as long as the box is open. The write-failure
// handler hears of the first failure after a time of successful writes.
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
        // The least time from the end of one transaction to the start of the next: a little over 100 ms, so that no
        // second, however it is cut, holds more than ten of them, counted by their starts or by their ends (a slow
        // transaction followed by quick ones would otherwise end closer together).
        std::chrono::milliseconds minCommitInterval{110};
        // The least time between two checkpoints (each syncs the file to disk) while writes keep coming and the WAL
        // stays moderate; once writes have paused for idleCheckpointDelay the rest is checkpointed, though never
        // sooner than idleCheckpointGap after the last checkpoint (a checkpoint syncs twice, so writes that pause
        // again and again still cost the disk at most one sync a second).
        std::chrono::milliseconds checkpointSpacing{4000};
        std::chrono::milliseconds idleCheckpointDelay{1000};
        std::chrono::milliseconds idleCheckpointGap{2000};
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
    // The stored JSON text without a copy; null when the key is absent. The text never changes. A value written
    // as pieces is joined here on its first read (and kept joined until the key is written again).
    storage::SharedText value(const std::string &key) const;
    // The stored text as groups of pieces, without joining them (one group of one piece for a value written as a
    // text); null when the key is absent. The pieces never change.
    storage::SharedGroups pieces(const std::string &key) const;
    // Every key, sorted.
    std::vector<std::string> keys() const;
    // Changes with every write of the key (put, putPieces, remove, clear); 0 while the key is absent. An owner of a
    // key compares it with the revision its own last write left to learn whether someone else wrote the key since.
    quint64 revision(const std::string &key) const;

    // Memory now, the file soon (coalesced with other writes of the key).
    void put(const std::string &key, std::string jsonText);
    // Like put() with the concatenation of `pieces` (null pieces count as empty), without joining them on the
    // calling thread: the writer thread joins them for the file, a reader of the key when it asks for the text.
    // The pieces are shared, never copied, so a big value of which one part changed costs the caller only the
    // pointers.
    void putPieces(const std::string &key, std::vector<storage::SharedText> pieces);
    // The same with the pieces of every group in turn: groups that did not change are handed over again as they
    // are, so the caller's cost does not grow with the number of pieces either.
    void putPieceGroups(const std::string &key, std::vector<storage::SharedPieces> groups);
    void remove(const std::string &key);
    // Removes every key in memory and in the file (the file is rebuilt so no old value stays readable in it).
    // Writes made after the call are kept. Resumes once the erase is on disk; false when writing it failed.
    QCoro::Task<bool> clear();
    // Resumes once everything written so far is on disk; false when a transaction covering it failed.
    QCoro::Task<bool> flushAsync();
    // Blocks until everything written so far is on disk (for quitting only); false when that failed.
    bool flush();

    // Called on the box's thread with the error text when a write fails after writes had succeeded (or at the first
    // write); not again until the box has persisted everything once more.
    using WriteFailureHandler = std::function<void(const QString &error)>;
    void setWriteFailureHandler(WriteFailureHandler handler);

    // Counters for tests and benchmarks: transactions committed, values written (or removed) by them, and bytes
    // written to the file (WAL frames and checkpointed pages).
    quint64 commitCount() const;
    quint64 valuesWritten() const;
    quint64 bytesWritten() const;

    // The box's companion of type T: an object made on first request as T(*this) and destroyed with the box, for
    // services that keep state per box (a parsed view of one of its values, say). Same thread as the box.
    template <typename T> T &companion()
    {
        auto &slot = m_companions[std::type_index(typeid(T))];
        if (!slot)
            slot = std::make_shared<T>(*this);
        return *static_cast<T *>(slot.get());
    }

private:
    // A key's value in memory: a text, or pieces whose joined text is made on the first read.
    struct Entry {
        mutable storage::SharedText text;
        storage::SharedGroups groups;
        quint64 revision = 0;
    };

    StorageBox(QString filePath, Options options);
    quint64 nextRevision() { return ++m_revisions; }

    QString m_filePath;
    std::map<std::string, Entry> m_entries;
    quint64 m_revisions = 0;
    std::shared_ptr<storage::BoxWriter> m_writer;
    std::shared_ptr<storage::WaitList> m_waiters;
    QMetaObject::Connection m_quitConnection;
    bool m_loaded = false;
    // Last, so the companions go first when the box is destroyed.
    std::unordered_map<std::type_index, std::shared_ptr<void>> m_companions;
};

} // namespace talvora
