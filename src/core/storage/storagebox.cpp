#include "storage/storagebox.h"

#include "storage/privatefiles.h"
#include "time/timesource.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QObject>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <coroutine>
#include <mutex>
#include <thread>

namespace talvora::storage {

// The box's coroutines waiting for the writer: opening, flushes. The writer thread wakes them after every
// transaction and when opening is done, through an event posted to the box's thread, so they resume on that thread.
// (Not a signal awaited with qCoro: QCoro 0.8 touches its freed awaiter when the signal fires twice before the
// queued resumption runs.) It also carries the box's write-failure handler, called on that thread.
class WaitList {
public:
    struct Awaiter {
        WaitList *list;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) { list->m_handles.push_back(handle); }
        void await_resume() const noexcept {}
    };
    // Suspends the calling coroutine until the writer's next report.
    Awaiter next() { return Awaiter{this}; }

    // Posts a wake-up to `context`'s thread; safe from any thread and after the list is gone.
    static void postWake(QObject *context, const std::weak_ptr<WaitList> &list)
    {
        QMetaObject::invokeMethod(
            context,
            [list] {
                // The list stays alive while its coroutines run, even if one of them drops the box.
                if (auto alive = list.lock()) {
                    const auto handles = std::exchange(alive->m_handles, {});
                    for (const auto handle : handles)
                        handle.resume();
                }
            },
            Qt::QueuedConnection);
    }

    // Posts a write failure to `context`'s thread, for the handler set there.
    static void postFailure(QObject *context, const std::weak_ptr<WaitList> &list, QString error)
    {
        QMetaObject::invokeMethod(
            context,
            [list, error] {
                if (auto alive = list.lock(); alive && alive->failureHandler) {
                    const auto handler = alive->failureHandler; // the handler may replace itself
                    handler(error);
                }
            },
            Qt::QueuedConnection);
    }

    StorageBox::WriteFailureHandler failureHandler;

private:
    std::vector<std::coroutine_handle<>> m_handles;
};

// A QObject per thread that opens boxes, to post wake-ups to; it lives as long as its thread.
QObject *threadContext()
{
    thread_local std::unique_ptr<QObject> context = std::make_unique<QObject>();
    return context.get();
}

// The writer thread and the queue of changes it persists. Everything below the mutex is shared with that thread.
class BoxWriter {
public:
    using Clock = std::chrono::steady_clock;
    enum class OpenState { Opening, Open, Failed };
    enum class FlushState { Pending, Done, Failed };
    struct Ticket {
        quint64 seq = 0;     // the last change the flush must cover
        quint64 request = 0; // the flush request's number
    };

    BoxWriter(QString path, StorageBox::Options options, QObject *context, std::weak_ptr<WaitList> waiters)
        : m_path(std::move(path))
        , m_options(options)
        , m_context(context)
        , m_waiters(std::move(waiters))
    {
        m_file.setCheckpointSpacing(m_options.checkpointSpacing);
    }
    ~BoxWriter() { stop(); }

    void start(QString corruptSuffix)
    {
        m_thread = std::thread([this, suffix = std::move(corruptSuffix)] { run(suffix); });
    }

    // Persists what is pending, then ends the thread.
    void stop()
    {
        if (!m_thread.joinable())
            return;
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

    OpenState openState() const
    {
        std::lock_guard lock(m_mutex);
        return m_openState;
    }
    std::map<std::string, KvValue> takeLoaded()
    {
        std::lock_guard lock(m_mutex);
        return std::move(m_loaded);
    }

    void enqueue(const std::string &key, KvValue value)
    {
        bool wake;
        {
            std::lock_guard lock(m_mutex);
            // An idle writer waits for work; one that waits for failing keys' retries starts for a new key at once.
            wake = m_pending.empty() || !m_backoff.empty();
            if (m_pending.empty())
                m_firstPendingAt = Clock::now();
            m_pending.changes.insert_or_assign(key, std::move(value));
            ++m_queuedSeq;
        }
        if (wake)
            m_wake.notify_one();
    }

    void enqueueClear()
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_pending.empty())
                m_firstPendingAt = Clock::now();
            m_pending.changes.clear();
            m_pending.clearFirst = true;
            m_backoff.clear(); // the failing values are gone with the rest
            ++m_queuedSeq;
        }
        m_wake.notify_one();
    }

    Ticket requestFlush()
    {
        Ticket ticket;
        {
            std::lock_guard lock(m_mutex);
            ticket.seq = m_queuedSeq;
            ticket.request = ++m_flushRequests;
            if (m_persistedSeq < m_queuedSeq)
                m_flushNow = true;
        }
        m_wake.notify_one();
        return ticket;
    }

    FlushState flushState(const Ticket &ticket) const
    {
        std::lock_guard lock(m_mutex);
        return flushStateLocked(ticket);
    }

    FlushState waitBlocking(const Ticket &ticket)
    {
        std::unique_lock lock(m_mutex);
        m_done.wait(lock, [&] { return flushStateLocked(ticket) != FlushState::Pending; });
        return flushStateLocked(ticket);
    }

    bool flushBlocking() { return waitBlocking(requestFlush()) == FlushState::Done; }

    quint64 commitCount() const { return m_commits.load(std::memory_order_relaxed); }
    quint64 valuesWritten() const { return m_values.load(std::memory_order_relaxed); }
    quint64 bytesWritten() const { return m_bytes.load(std::memory_order_relaxed); }

private:
    static constexpr int kMaxAttemptsWhenStopping = 3;

    // A key whose last write failed: how often in a row, and when it is tried again.
    struct Backoff {
        int failures = 0;
        Clock::time_point retryAt;
    };

    FlushState flushStateLocked(const Ticket &ticket) const
    {
        if (m_persistedSeq >= ticket.seq)
            return FlushState::Done;
        if (m_failedRequest >= ticket.request || m_finished)
            return FlushState::Failed;
        return FlushState::Pending;
    }

    void notify()
    {
        WaitList::postWake(m_context, m_waiters);
    }

    void run(const QString &corruptSuffix)
    {
        const bool opened = openFile(corruptSuffix);
        if (opened)
            writeLoop();
        m_file.close();
        {
            std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_all();
    }

    bool openFile(const QString &corruptSuffix)
    {
        std::map<std::string, KvValue> rows;
        QString error;
        makePrivateFolder(QFileInfo(m_path).absolutePath());
        auto result = m_file.open(m_path, int(m_options.busyTimeout.count()), &rows, &error);
        if (result == KvFile::OpenResult::Corrupt) {
            const QString aside = setAside(corruptSuffix);
            if (aside.isEmpty()) {
                qCWarning(lcStorage).noquote()
                    << QStringLiteral("storage box %1 is corrupt (%2) and could not be moved aside").arg(m_path, error);
                result = KvFile::OpenResult::Failed;
            } else {
                qCWarning(lcStorage).noquote()
                    << QStringLiteral("storage box %1 is corrupt (%2); moved it to %3 and started an empty box")
                           .arg(m_path, error, aside);
                result = m_file.open(m_path, int(m_options.busyTimeout.count()), &rows, &error);
            }
        }
        const bool ok = result == KvFile::OpenResult::Ok;
        if (!ok)
            qCWarning(lcStorage).noquote() << QStringLiteral("cannot open storage box %1: %2").arg(m_path, error);
        else
            qCDebug(lcStorage).noquote() << "opened storage box" << m_path << "with" << rows.size() << "keys";
        {
            std::lock_guard lock(m_mutex);
            m_loaded = std::move(rows);
            m_openState = ok ? OpenState::Open : OpenState::Failed;
        }
        notify();
        return ok;
    }

    // Renames the damaged file (and its journal files) to "<file>.corrupt-<time>"; yields the new name, or an empty
    // text when the file could not be moved.
    QString setAside(const QString &suffix)
    {
        const QString base = m_path + QStringLiteral(".corrupt-") + suffix;
        QString target = base;
        for (int n = 2; QFileInfo::exists(target); ++n)
            target = base + QLatin1Char('-') + QString::number(n);
        if (!QFile::rename(m_path, target))
            return {};
        for (const QLatin1String journal : {QLatin1String("-wal"), QLatin1String("-journal")}) {
            if (QFileInfo::exists(m_path + journal) && !QFile::rename(m_path + journal, target + journal))
                QFile::remove(m_path + journal);
        }
        QFile::remove(m_path + QStringLiteral("-shm"));
        return target;
    }

    // The least time from one transaction's end to the next one's start: longer while transactions are slow (big
    // values), so the writer never spends most of its time rewriting the same key.
    Clock::duration commitInterval() const
    {
        const auto doubled = std::chrono::duration_cast<std::chrono::milliseconds>(m_lastWriteTime * 2);
        const auto least = std::max(m_options.minCommitInterval, m_options.gatherDelay);
        return std::clamp(doubled, least, std::max(least, m_options.maxGatherDelay));
    }

    // When the next transaction may start (locked): after the gathering time of the first pending write, the
    // commit interval since the last transaction and, when every pending key is failing, its next retry.
    Clock::time_point nextTransactionAt() const
    {
        Clock::time_point ready = Clock::time_point::max();
        if (m_pending.clearFirst)
            ready = Clock::time_point::min();
        for (const auto &change : m_pending.changes) {
            const auto failing = m_backoff.find(change.first);
            if (failing == m_backoff.end()) {
                ready = Clock::time_point::min();
                break;
            }
            ready = std::min(ready, failing->second.retryAt);
        }
        return std::max({ready, m_firstPendingAt + m_options.gatherDelay, m_lastCommitEnd + commitInterval()});
    }

    // Writes the batch's parts in transactions of their own (the erase first), so a value that cannot be written
    // does not hold back the others. Yields the parts that failed (the whole batch when the erase failed: nothing
    // may be written before it); `committed` and `values` count what was written.
    KvBatch writeSeparately(KvBatch batch, int *committed, size_t *values, QString *error)
    {
        if (batch.clearFirst) {
            KvBatch erase;
            erase.clearFirst = true;
            if (!m_file.write(erase, error))
                return batch;
            ++*committed;
            batch.clearFirst = false;
        }
        KvBatch failed;
        for (auto &[key, value] : batch.changes) {
            KvBatch one;
            one.changes.emplace(key, value);
            if (m_file.write(one, error)) {
                ++*committed;
                ++*values;
            } else {
                failed.changes.emplace(key, std::move(value));
            }
        }
        return failed;
    }

    void writeLoop()
    {
        int stopAttempts = 0;
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (m_pending.empty()) {
                if (m_stop)
                    break;
                // Writes paused: once they stay away for a while, the WAL goes into the database file (and not
                // sooner than the gap after the last checkpoint).
                if (m_file.hasPendingCheckpoint()
                    && !m_wake.wait_until(lock,
                                          std::max(Clock::now() + m_options.idleCheckpointDelay,
                                                   m_file.lastCheckpoint() + m_options.idleCheckpointGap),
                                          [&] { return m_stop || !m_pending.empty(); })) {
                    lock.unlock();
                    m_file.checkpointIfPending();
                    m_bytes.store(m_file.bytesWritten(), std::memory_order_relaxed);
                    lock.lock();
                    continue;
                }
                m_wake.wait(lock, [&] { return m_stop || !m_pending.empty(); });
                continue;
            }
            // A flush or quitting writes everything now, failing keys included; otherwise transactions are paced.
            const bool urgent = m_stop || m_flushNow;
            if (!urgent) {
                const auto due = nextTransactionAt();
                if (Clock::now() < due) {
                    if (due == Clock::time_point::max())
                        m_wake.wait(lock);
                    else
                        m_wake.wait_until(lock, due);
                    continue; // look again: new writes, a flush, the time
                }
            }

            // The batch: every pending key but those waiting for their retry.
            const auto now = Clock::now();
            KvBatch batch;
            batch.clearFirst = std::exchange(m_pending.clearFirst, false);
            bool complete = true;
            for (auto it = m_pending.changes.begin(); it != m_pending.changes.end();) {
                const auto failing = m_backoff.find(it->first);
                if (!urgent && failing != m_backoff.end() && failing->second.retryAt > now) {
                    complete = false;
                    ++it;
                    continue;
                }
                batch.changes.insert(std::move(*it));
                it = m_pending.changes.erase(it);
            }
            const quint64 seq = m_queuedSeq;
            const quint64 request = m_flushRequests;
            m_flushNow = false;
            if (!m_pending.empty())
                m_firstPendingAt = now;
            lock.unlock();

            QString error;
            int committed = 0;
            size_t values = 0;
            const auto started = Clock::now();
            const bool wholeOk = m_file.write(batch, &error);
            KvBatch failed;
            if (wholeOk) {
                committed = 1;
                values = batch.changes.size();
            } else if (!m_file.lastFailureWasLock() && batch.changes.size() + (batch.clearFirst ? 1 : 0) > 1) {
                failed = writeSeparately(std::move(batch), &committed, &values, &error);
            } else {
                failed = std::move(batch);
            }
            m_lastWriteTime = Clock::now() - started;

            lock.lock();
            m_lastCommitEnd = Clock::now();
            m_commits.fetch_add(quint64(committed), std::memory_order_relaxed);
            m_values.fetch_add(values, std::memory_order_relaxed);
            m_bytes.store(m_file.bytesWritten(), std::memory_order_relaxed);
            const bool ok = failed.empty();
            if (ok) {
                if (complete)
                    m_persistedSeq = seq;
            } else {
                m_failedRequest = std::max(m_failedRequest, request);
                // Each failing key is tried again later, less and less often while it keeps failing.
                for (const auto &change : failed.changes) {
                    Backoff &backoff = m_backoff[change.first];
                    ++backoff.failures;
                    backoff.retryAt = Clock::now() + m_options.retryDelay * std::min(backoff.failures, 10);
                }
                qCWarning(lcStorage).noquote()
                    << QStringLiteral("storage box %1: writing %2 keys failed: %3")
                           .arg(m_path)
                           .arg(failed.changes.size() + (failed.clearFirst ? 1 : 0))
                           .arg(error);
                if (!m_failureReported) {
                    m_failureReported = true;
                    WaitList::postFailure(m_context, m_waiters, error);
                }
                mergeBack(std::move(failed));
            }
            // Keys written now are no longer failing.
            for (auto it = m_backoff.begin(); it != m_backoff.end();) {
                if (!m_pending.changes.count(it->first))
                    it = m_backoff.erase(it);
                else
                    ++it;
            }
            if (m_pending.empty()) {
                m_flushNow = false;
                m_failureReported = false; // everything is on disk again
            }
            m_done.notify_all();
            notify();

            if (!ok && m_stop && ++stopAttempts >= kMaxAttemptsWhenStopping) {
                qCWarning(lcStorage).noquote() << QStringLiteral("storage box %1: closing with %2 unsaved keys")
                                                      .arg(m_path)
                                                      .arg(m_pending.changes.size());
                break;
            }
        }
    }

    // Puts failed changes back under the changes made since, which are newer.
    void mergeBack(KvBatch &&failed)
    {
        if (m_pending.clearFirst)
            return; // erased since: the failed changes are older than the erase
        if (m_pending.empty())
            m_firstPendingAt = Clock::now();
        for (auto &[key, value] : failed.changes)
            m_pending.changes.try_emplace(key, std::move(value));
        m_pending.clearFirst = failed.clearFirst;
    }

    const QString m_path;
    const StorageBox::Options m_options;
    QObject *const m_context;
    const std::weak_ptr<WaitList> m_waiters;
    std::thread m_thread;
    KvFile m_file;                      // writer thread only
    Clock::duration m_lastWriteTime{}; // writer thread only
    std::atomic<quint64> m_commits{0};
    std::atomic<quint64> m_values{0};
    std::atomic<quint64> m_bytes{0};

    mutable std::mutex m_mutex;
    std::condition_variable m_wake; // the writer waits for work
    std::condition_variable m_done; // blocking flushes wait for the writer
    OpenState m_openState = OpenState::Opening;
    std::map<std::string, KvValue> m_loaded;
    KvBatch m_pending;
    Clock::time_point m_firstPendingAt{};
    Clock::time_point m_lastCommitEnd{};
    std::map<std::string, Backoff> m_backoff;
    bool m_failureReported = false;
    quint64 m_queuedSeq = 0;
    quint64 m_persistedSeq = 0;
    quint64 m_flushRequests = 0;
    quint64 m_failedRequest = 0;
    bool m_flushNow = false;
    bool m_stop = false;
    bool m_finished = false;
};

namespace {

// Open boxes by absolute file path, so that opening a file twice gives the same box (one memory image per file).
struct Registry {
    std::mutex mutex;
    QHash<QString, std::weak_ptr<StorageBox>> boxes;
};

Registry &registry()
{
    static Registry instance;
    return instance;
}

QString corruptSuffix()
{
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(timeSource().now().time_since_epoch());
    return QDateTime::fromMSecsSinceEpoch(millis.count()).toString(QStringLiteral("yyyyMMdd-HHmmss"));
}

} // namespace

} // namespace talvora::storage

namespace talvora {

using storage::BoxWriter;

StorageBox::StorageBox(QString filePath, Options options)
    : m_filePath(std::move(filePath))
    , m_waiters(std::make_shared<storage::WaitList>())
{
    m_writer = std::make_shared<BoxWriter>(m_filePath, options, storage::threadContext(), m_waiters);
    if (auto *app = QCoreApplication::instance()) {
        m_quitConnection = QObject::connect(app, &QCoreApplication::aboutToQuit, app,
                                            [writer = std::weak_ptr<BoxWriter>(m_writer)] {
                                                if (auto w = writer.lock();
                                                    w && w->openState() == BoxWriter::OpenState::Open)
                                                    w->flushBlocking();
                                            });
    }
}

StorageBox::~StorageBox()
{
    m_writer->stop();
    {
        auto &reg = storage::registry();
        std::lock_guard lock(reg.mutex);
        auto it = reg.boxes.find(m_filePath);
        if (it != reg.boxes.end() && it->expired())
            reg.boxes.erase(it);
    }
    QObject::disconnect(m_quitConnection);
}

QCoro::Task<std::shared_ptr<StorageBox>> StorageBox::open(QString filePath)
{
    return open(std::move(filePath), Options{});
}

QCoro::Task<std::shared_ptr<StorageBox>> StorageBox::open(QString filePath, Options options)
{
    const QString path = QDir::cleanPath(QFileInfo(filePath).absoluteFilePath());
    std::shared_ptr<StorageBox> box;
    bool created = false;
    {
        auto &reg = storage::registry();
        std::lock_guard lock(reg.mutex);
        box = reg.boxes.value(path).lock();
        if (!box) {
            box.reset(new StorageBox(path, options));
            reg.boxes.insert(path, box);
            created = true;
        }
    }
    if (created)
        box->m_writer->start(storage::corruptSuffix());

    while (box->m_writer->openState() == BoxWriter::OpenState::Opening)
        co_await box->m_waiters->next();
    if (box->m_writer->openState() != BoxWriter::OpenState::Open)
        co_return std::shared_ptr<StorageBox>();
    if (!box->m_loaded) {
        for (auto &[key, value] : box->m_writer->takeLoaded())
            box->m_entries.insert_or_assign(key, Entry{std::move(value.text), std::move(value.groups), box->nextRevision()});
        box->m_loaded = true;
    }
    co_return box;
}

bool StorageBox::contains(const std::string &key) const
{
    return m_entries.find(key) != m_entries.end();
}

std::optional<std::string> StorageBox::get(const std::string &key) const
{
    auto text = value(key);
    if (!text)
        return std::nullopt;
    return *text;
}

storage::SharedText StorageBox::value(const std::string &key) const
{
    auto it = m_entries.find(key);
    if (it == m_entries.end())
        return nullptr;
    const Entry &entry = it->second;
    if (!entry.text)
        entry.text = std::make_shared<const std::string>(storage::joinPieces(*entry.groups));
    return entry.text;
}

storage::SharedGroups StorageBox::pieces(const std::string &key) const
{
    auto it = m_entries.find(key);
    if (it == m_entries.end())
        return nullptr;
    const Entry &entry = it->second;
    if (entry.groups)
        return entry.groups;
    return std::make_shared<const std::vector<storage::SharedPieces>>(
        1, std::make_shared<const std::vector<storage::SharedText>>(1, entry.text));
}

void StorageBox::setWriteFailureHandler(WriteFailureHandler handler)
{
    m_waiters->failureHandler = std::move(handler);
}

quint64 StorageBox::revision(const std::string &key) const
{
    auto it = m_entries.find(key);
    return it == m_entries.end() ? 0 : it->second.revision;
}

std::vector<std::string> StorageBox::keys() const
{
    std::vector<std::string> result;
    result.reserve(m_entries.size());
    for (const auto &entry : m_entries)
        result.push_back(entry.first);
    return result;
}

void StorageBox::put(const std::string &key, std::string jsonText)
{
    auto text = std::make_shared<const std::string>(std::move(jsonText));
    m_entries.insert_or_assign(key, Entry{text, nullptr, nextRevision()});
    m_writer->enqueue(key, storage::KvValue{std::move(text), nullptr});
}

void StorageBox::putPieces(const std::string &key, std::vector<storage::SharedText> pieces)
{
    putPieceGroups(key, {std::make_shared<const std::vector<storage::SharedText>>(std::move(pieces))});
}

void StorageBox::putPieceGroups(const std::string &key, std::vector<storage::SharedPieces> groups)
{
    auto shared = std::make_shared<const std::vector<storage::SharedPieces>>(std::move(groups));
    m_entries.insert_or_assign(key, Entry{nullptr, shared, nextRevision()});
    m_writer->enqueue(key, storage::KvValue{nullptr, std::move(shared)});
}

void StorageBox::remove(const std::string &key)
{
    if (m_entries.erase(key) == 0)
        return; // neither in memory nor in the file
    m_writer->enqueue(key, storage::KvValue{});
}

QCoro::Task<bool> StorageBox::clear()
{
    auto self = shared_from_this();
    m_entries.clear();
    m_writer->enqueueClear();
    co_return co_await flushAsync();
}

QCoro::Task<bool> StorageBox::flushAsync()
{
    auto self = shared_from_this(); // the box outlives the wait
    const auto ticket = m_writer->requestFlush();
    for (;;) {
        const auto state = m_writer->flushState(ticket);
        if (state != BoxWriter::FlushState::Pending)
            co_return state == BoxWriter::FlushState::Done;
        co_await m_waiters->next();
    }
}

bool StorageBox::flush()
{
    return m_writer->flushBlocking();
}

quint64 StorageBox::commitCount() const
{
    return m_writer->commitCount();
}

quint64 StorageBox::valuesWritten() const
{
    return m_writer->valuesWritten();
}

quint64 StorageBox::bytesWritten() const
{
    return m_writer->bytesWritten();
}

} // namespace talvora
