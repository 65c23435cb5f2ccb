/*
 * Keeps downloaded pictures as files in one folder, each named by the SHA-256 of its address, and
 * hands out their paths. An in-memory index maps each key to its file, size, use order and last
 * hand-out time, and tracks the folder's total size. A request waits until the startup scan has
 * built the index, joins any download already running for the same key, or else touches a cached
 * file or downloads and writes a new one. All file work runs on a one-thread pool, with results
 * coming back on the cache's thread. Past the size limit, least recently used files are removed,
 * sparing ones just handed out.
 */
#include "imagecache/imagefilecache.h"

#include "locator.h"
#include "openai/oneshot_p.h"
#include "settings.h"
#include "time/timesource.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>

Q_LOGGING_CATEGORY(lcImageCache, "talvora.imagecache")

namespace talvora {

namespace {

// Picture types the cache names files after.
QString extensionOfType(const QString &contentType)
{
    static const QHash<QString, QString> types = {
        {QStringLiteral("image/png"), QStringLiteral("png")},   {QStringLiteral("image/jpeg"), QStringLiteral("jpg")},
        {QStringLiteral("image/jpg"), QStringLiteral("jpg")},   {QStringLiteral("image/gif"), QStringLiteral("gif")},
        {QStringLiteral("image/webp"), QStringLiteral("webp")}, {QStringLiteral("image/bmp"), QStringLiteral("bmp")},
    };
    // The lookup ignores case; a type not listed, or an empty one, gives an empty extension and
    // the file is stored without one.
    return types.value(contentType.toLower());
}

bool isPictureExtension(const QString &suffix)
{
    // Accepts "jpeg" from an address's path even though the type table only produces "jpg".
    static const QStringList known = {QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"),
                                      QStringLiteral("gif"), QStringLiteral("webp"), QStringLiteral("bmp")};
    return known.contains(suffix);
}

const QRegularExpression &cacheFileName()
{
    // Matches what fileNameFor produces: 64 lower-case hex digits, optionally with one known
    // extension; anything else in the folder is treated as a stray.
    static const QRegularExpression pattern(QStringLiteral("^([0-9a-f]{64})(\\.(png|jpg|jpeg|gif|webp|bmp))?$"));
    return pattern;
}

QString keyOf(const QUrl &url)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(url.toString(QUrl::FullyEncoded).toUtf8(), QCryptographicHash::Sha256).toHex());
}

// Leftovers of a write that never finished (a temporary file of QSaveFile) go once they are this old; younger ones
// may belong to another run of the program writing into the same folder right now.
constexpr qint64 kStrayAgeSeconds = 3600;

struct ScannedFile {
    QString name;
    qint64 size = 0;
    QDateTime modified;
};

struct ScanResult {
    QList<ScannedFile> files;
    QString error;
};

ScanResult scan(const QString &folder)
{
    ScanResult result;
    QDir dir(folder);
    // Creates the folder when missing; a failure leaves the file list empty, so the cache starts
    // with an empty index.
    if (!dir.mkpath(QStringLiteral("."))) {
        result.error = QStringLiteral("cannot create the folder");
        return result;
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo &info : entries) {
        // Cache files are listed with their modification time standing for last use; other files
        // are removed only when older than kStrayAgeSeconds.
        if (cacheFileName().match(info.fileName()).hasMatch())
            result.files.append({info.fileName(), info.size(), info.lastModified().toUTC()});
        else if (info.lastModified().secsTo(now) > kStrayAgeSeconds)
            QFile::remove(info.absoluteFilePath());
    }
    return result;
}

// Marks a file as just used; false when it is gone.
bool touch(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        return false;
    // Append opens for writing without changing the content, which setting the time needs on some systems.
    if (file.open(QIODevice::Append))
        file.setFileTime(QDateTime::currentDateTimeUtc(), QFileDevice::FileModificationTime);
    // True even when the file cannot be opened: it still exists, only its use time is not moved.
    return true;
}

struct WriteResult {
    qint64 size = 0;
    QString error;
};

WriteResult writeAtomically(const QString &path, const QByteArray &bytes)
{
    // QSaveFile writes to a temporary file and renames it on commit, so no half-written picture
    // appears under the final name; on failure the temporary file is discarded.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {0, file.errorString()};
    if (file.write(bytes) != bytes.size())
        return {0, file.errorString()};
    if (!file.commit())
        return {0, file.errorString()};
    return {bytes.size(), {}};
}

} // namespace

ImageFileCache::ImageFileCache(Options options, QObject *parent)
    : QObject(parent)
    , m_folder(options.folder.isEmpty() ? defaultFolder() : options.folder)
    , m_maximumBytes(std::max<qint64>(0, options.maximumBytes))
    , m_maximumDownloadBytes(options.maximumDownloadBytes)
{
    // One worker: the folder's operations run in the order they were asked for.
    m_worker.setMaxThreadCount(1);
    scanFolder();
}

ImageFileCache::~ImageFileCache()
{
    if (m_evictLater)
        m_evictLater->cancel();
    // The worker is drained first, so a running job finishes while the cache is whole; the replies
    // it posts are dropped with the cache.
    m_worker.waitForDone();
    // Taken out of the members before answering, so callbacks that call back into the cache see no
    // flights.
    const auto flights = std::exchange(m_flights, {});
    for (const auto &flight : flights) {
        // Deleting the fetch aborts it without calling its callback, so each waiter is answered
        // once, here.
        flight->fetch.reset();
        for (const Waiter &waiter : std::as_const(flight->waiters))
            answer(waiter, {{}, QStringLiteral("the image cache was closed")});
    }
    for (const Deferred &deferred : std::exchange(m_beforeReady, {}))
        answer(deferred.waiter, {{}, QStringLiteral("the image cache was closed")});
}

ImageFileCache &ImageFileCache::shared()
{
    auto &locator = ServiceLocator::instance();
    // Created on first use and registered with the locator, so later calls get the same cache; the
    // size limit comes from Settings when it is registered.
    if (auto *cache = locator.tryFind<ImageFileCache>())
        return *cache;
    Options options;
    if (const auto *settings = locator.tryFind<Settings>())
        options.maximumBytes = settings->imageCacheMaximumBytes();
    return *locator.put(std::make_unique<ImageFileCache>(options));
}

QString ImageFileCache::defaultFolder()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)).filePath(QStringLiteral("images"));
}

QString ImageFileCache::fileNameFor(const QUrl &url, const QString &contentType)
{
    QString extension = QFileInfo(url.path()).suffix().toLower();
    if (!isPictureExtension(extension))
        extension = extensionOfType(contentType);
    const QString key = keyOf(url);
    return extension.isEmpty() ? key : key + QLatin1Char('.') + extension;
}

template <typename Job, typename Then> void ImageFileCache::onWorker(Job job, Then then)
{
    m_worker.start([this, job = std::move(job), then = std::move(then)]() mutable {
        auto result = job();
        // Posted to the cache: a cache deleted meanwhile drops the call with its other posted events. The cache's
        // destructor waits for the worker first, so `this` is whole while the worker runs.
        QMetaObject::invokeMethod(
            this, [then = std::move(then), result = std::move(result)]() mutable { then(std::move(result)); },
            Qt::QueuedConnection);
    });
}

void ImageFileCache::scanFolder()
{
    onWorker([folder = m_folder] { return scan(folder); },
             [this](ScanResult scanned) {
                 if (!scanned.error.isEmpty())
                     qCWarning(lcImageCache).noquote() << "image cache folder" << m_folder << ":" << scanned.error;
                 // The order of last use: oldest first.
                 std::sort(scanned.files.begin(), scanned.files.end(),
                           [](const ScannedFile &a, const ScannedFile &b) { return a.modified < b.modified; });
                 QStringList superseded;
                 for (const ScannedFile &file : std::as_const(scanned.files)) {
                     // Files sorted oldest first get rising use counters, so the newest file in
                     // the folder counts as most recently used.
                     const QString key = cacheFileName().match(file.name).captured(1);
                     if (auto found = m_index.find(key); found != m_index.end()) {
                         // Two files of one address (the type changed): the newer one stays.
                         superseded.append(found->fileName);
                         m_totalBytes -= found->size;
                     }
                     m_index.insert(key, {file.name, file.size, ++m_useCounter});
                     m_totalBytes += file.size;
                 }
                 removeFiles(superseded);
                 // Ready is set before the deferred requests are replayed, so requestFile serves
                 // them now instead of deferring them again.
                 m_ready = true;
                 Q_EMIT readyChanged();
                 evict();
                 for (Deferred &deferred : std::exchange(m_beforeReady, {})) {
                     // A request whose context object was destroyed while waiting is dropped
                     // unanswered; one made without a context goes on.
                     if (deferred.waiter.hasContext && !deferred.waiter.context)
                         continue;
                     requestFile(deferred.address, deferred.waiter.context.data(), std::move(deferred.waiter.done));
                 }
             });
}

void ImageFileCache::requestFile(const QString &address, QObject *context, Done done)
{
    // hasContext tells a destroyed context (QPointer now null) apart from a request made without
    // one.
    Waiter waiter{context, context != nullptr, std::move(done)};
    const QUrl url(address);
    // Checked before readiness, so a bad address fails even while the scan runs.
    if (!ImageFetch::isFetchable(url)) {
        // Never a file: only downloaded pictures enter the cache.
        QMetaObject::invokeMethod(
            this,
            [waiter] { answer(waiter, {{}, QStringLiteral("not an http or https address")}); },
            Qt::QueuedConnection);
        return;
    }
    if (!m_ready) {
        m_beforeReady.append({address, std::move(waiter)});
        return;
    }
    const QString key = keyOf(url);
    // One download per key: later requesters join the running flight and get the same result.
    if (auto flight = m_flights.value(key)) {
        flight->waiters.append(std::move(waiter));
        return;
    }
    auto flight = std::make_shared<Flight>();
    flight->url = url;
    flight->waiters.append(std::move(waiter));
    m_flights.insert(key, flight);
    start(key);
}

QCoro::Task<ImageFileResult> ImageFileCache::file(QString address)
{
    auto shot = std::make_shared<openai::detail::OneShot<ImageFileResult>>();
    // No context is given, so answer() never drops this waiter for a lost context.
    requestFile(address, nullptr, [shot](const ImageFileResult &result) { shot->set(result); });
    co_return co_await shot->wait();
}

void ImageFileCache::start(const QString &key)
{
    // Not indexed means download; indexed means refreshing the file's time on the worker first,
    // since it may have been deleted outside the cache.
    const auto found = m_index.constFind(key);
    if (found == m_index.constEnd()) {
        download(key);
        return;
    }
    const QString path = QDir(m_folder).filePath(found->fileName);
    onWorker([path] { return touch(path); },
             [this, key, path](bool present) {
                 auto entry = m_index.find(key);
                 // The index may have changed while the worker ran (evicted, or replaced under
                 // another extension), so the entry must still point at the touched path.
                 if (present && entry != m_index.end() && QDir(m_folder).filePath(entry->fileName) == path) {
                     // Bumping lastUse moves this file to the back of the eviction order.
                     entry->lastUse = ++m_useCounter;
                     complete(key, {path, {}});
                     return;
                 }
                 // Removed behind the cache's back: fetch it again.
                 if (entry != m_index.end()) {
                     m_totalBytes -= entry->size;
                     m_index.erase(entry);
                 }
                 download(key);
             });
}

void ImageFileCache::download(const QString &key)
{
    const auto flight = m_flights.value(key);
    if (!flight)
        return;
    ++m_downloads;
    Q_EMIT downloadStarted(flight->url);
    // The fetch is owned by the flight; its callback finds the flight again by key rather than
    // holding it.
    flight->fetch = std::make_unique<ImageFetch>(
        &m_network, flight->url, [this, key](const ImageFetchResult &fetched) { onFetched(key, fetched); },
        m_maximumDownloadBytes);
}

void ImageFileCache::onFetched(const QString &key, const ImageFetchResult &fetched)
{
    const auto flight = m_flights.value(key);
    if (!flight)
        return;
    if (!fetched.ok()) {
        qCInfo(lcImageCache).noquote() << "picture from" << flight->url.host() << "not downloaded:" << fetched.error;
        complete(key, {{}, fetched.error});
        return;
    }
    const QString name = fileNameFor(flight->url, fetched.contentType);
    const QString path = QDir(m_folder).filePath(name);
    onWorker([folder = m_folder, path, bytes = fetched.bytes] {
                 QDir().mkpath(folder);
                 return writeAtomically(path, bytes);
             },
             [this, key, name, path](WriteResult written) {
                 if (!written.error.isEmpty()) {
                     qCWarning(lcImageCache).noquote() << "picture" << name << "not stored:" << written.error;
                     complete(key, {{}, written.error});
                     return;
                 }
                 if (auto old = m_index.find(key); old != m_index.end()) {
                     m_totalBytes -= old->size;
                     // With the same name the write has already replaced the old file; with
                     // another name the old file must be removed, or it would stay on disk
                     // uncounted.
                     if (old->fileName != name)
                         removeFiles({old->fileName});
                 }
                 m_index.insert(key, {name, written.size, ++m_useCounter});
                 m_totalBytes += written.size;
                 // Completed before evict, so this file is stamped as handed out and counts as
                 // being read.
                 complete(key, {path, {}});
                 evict();
             });
}

void ImageFileCache::complete(const QString &key, const ImageFileResult &result)
{
    // Taking the flight out lets the next request for this key start a fresh one.
    const auto flight = m_flights.take(key);
    if (!flight)
        return;
    // The fetch may be the caller: it goes from the event loop.
    if (flight->fetch)
        flight->fetch.release()->deleteLater();
    if (result.ok()) {
        if (auto entry = m_index.find(key); entry != m_index.end())
            entry->handedOut = timeSource().now();
    }
    for (const Waiter &waiter : std::as_const(flight->waiters))
        answer(waiter, result);
}

void ImageFileCache::answer(const Waiter &waiter, const ImageFileResult &result)
{
    // A waiter whose context object is gone is skipped; one given no context is always answered.
    if (waiter.hasContext && !waiter.context)
        return;
    if (waiter.done)
        waiter.done(result);
}

void ImageFileCache::evict()
{
    // Nothing to do within the limit, or with at most one file, since the most recently used file
    // always stays.
    if (m_totalBytes <= m_maximumBytes || m_index.size() <= 1)
        return;
    struct Candidate {
        QString key;
        quint64 lastUse;
        bool beingRead;
    };
    const auto now = timeSource().now();
    QList<Candidate> candidates;
    candidates.reserve(m_index.size());
    for (auto it = m_index.cbegin(); it != m_index.cend(); ++it)
        candidates.append({it.key(), it->lastUse, now - it->handedOut < kReadGrace});
    std::sort(candidates.begin(), candidates.end(),
              [](const Candidate &a, const Candidate &b) { return a.lastUse < b.lastUse; });
    QStringList doomed;
    bool spared = false;
    // The most recently used file stays, whatever its size.
    for (qsizetype i = 0; i + 1 < candidates.size() && m_totalBytes > m_maximumBytes; ++i) {
        // With limit 100 and use order A(80, being read), B(10), C(30), the total is 120. A is
        // spared and B goes, leaving 110, while C stays as the newest, so the delayed pass below
        // is scheduled.
        if (candidates[i].beingRead) {
            spared = true;
            continue;
        }
        const Entry entry = m_index.take(candidates[i].key);
        m_totalBytes -= entry.size;
        doomed.append(entry.fileName);
    }
    if (!doomed.isEmpty())
        qCInfo(lcImageCache) << "image cache: removed" << doomed.size() << "least recently used pictures";
    removeFiles(doomed);
    // Files spared for their readers go once the readers have had their time.
    if (spared && m_totalBytes > m_maximumBytes && !m_evictLater) {
        // At most one timer at a time; when it fires it clears itself and runs the whole eviction
        // again.
        m_evictLater = timeSource().startTimer(kReadGrace, [this] {
            m_evictLater.reset();
            evict();
        });
    }
}

void ImageFileCache::removeFiles(const QStringList &names)
{
    if (names.isEmpty())
        return;
    // Removal runs on the single worker, so it comes after any write queued earlier to the same
    // folder.
    onWorker(
        [folder = m_folder, names] {
            for (const QString &name : names)
                QFile::remove(QDir(folder).filePath(name));
            return true;
        },
        [](bool) {});
}

} // namespace talvora
