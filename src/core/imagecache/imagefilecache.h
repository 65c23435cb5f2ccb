#pragma once

#include "imagecache/imagefetch.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

namespace talvora {

class TimerHandle;

// Where a picture lies in the cache: the path of its file, or why there is none.
struct ImageFileResult {
    QString path;
    QString error; // empty on success
    bool ok() const { return error.isEmpty() && !path.isEmpty(); }
};

// The program's image file cache: pictures of http and https addresses downloaded once and kept as files in a folder
// of the user's cache location, across runs, within a size bound.
//
// - A file is named by the SHA-256 of its address (hex) plus the picture's extension, taken from the address's path,
//   else from the reply's content type (no extension when neither names a picture type).
// - Files are written atomically (a temporary file renamed into place), so a file of the cache is always whole.
// - Asks for one address while it is being looked up or downloaded share that one look-up and download.
// - The total size stays within `maximumBytes`: after each download the least recently used files go (the newest file
//   stays even when it alone is larger than the bound). A file named in an answer during the last kReadGrace is left
//   for its reader to open; the cache then goes over its bound for that long at most. Use is remembered in the files'
//   modification times, so the order survives a restart.
// - Only http and https addresses are fetched, each at most `maximumDownloadBytes` large (see ImageFetch); any other
//   address fails at once, without reading or writing any file.
// - A failed download leaves nothing behind; the next ask tries again.
// - The folder is scanned, files are written, touched and removed on a worker thread of the cache's own; the cache's
//   state and its answers live on the thread that made it (the UI thread).
class ImageFileCache : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kDefaultMaximumBytes = 512LL * 1024 * 1024;
    // How long a file just named in an answer is kept from eviction, for its reader to open it.
    static constexpr std::chrono::milliseconds kReadGrace{2000};

    struct Options {
        QString folder;                             // empty: defaultFolder()
        qint64 maximumBytes = kDefaultMaximumBytes; // bound of the files' total size
        qint64 maximumDownloadBytes = ImageFetch::kMaximumBytes;
    };

    explicit ImageFileCache(Options options, QObject *parent = nullptr);
    // Answers every ask still waiting with an error.
    ~ImageFileCache() override;

    // The application-wide cache: the one registered in the service locator, else a new one (default folder, the
    // size bound of the registered Settings) registered there on the way.
    static ImageFileCache &shared();
    // <the user's cache location>/images.
    static QString defaultFolder();
    // The file name of an address's picture.
    static QString fileNameFor(const QUrl &url, const QString &contentType = {});

    using Done = std::function<void(const ImageFileResult &result)>;
    // The file of `address`, from the folder or downloaded into it. `done` runs once on the cache's thread, from the
    // event loop (never inside this call), unless `context` is given and has been deleted by then.
    void requestFile(const QString &address, QObject *context, Done done);
    // The same as a coroutine.
    QCoro::Task<ImageFileResult> file(QString address);

    const QString &folder() const { return m_folder; }
    qint64 maximumBytes() const { return m_maximumBytes; }
    // The files the cache knows of (once the folder has been read).
    qint64 totalBytes() const { return m_totalBytes; }
    int fileCount() const { return int(m_index.size()); }
    // The folder has been read; asks made before wait for it.
    bool isReady() const { return m_ready; }
    // Downloads started since the cache was made.
    int downloadCount() const { return m_downloads; }

Q_SIGNALS:
    void readyChanged();
    void downloadStarted(const QUrl &url);

private:
    struct Entry {
        QString fileName;
        qint64 size = 0;
        quint64 lastUse = 0; // order of use; larger is more recent
        std::chrono::system_clock::time_point handedOut{}; // last answer that named the file
    };
    struct Waiter {
        QPointer<QObject> context;
        bool hasContext = false;
        Done done;
    };
    // A look-up, perhaps followed by a download, that every ask for one address joins.
    struct Flight {
        QUrl url;
        QList<Waiter> waiters;
        std::unique_ptr<ImageFetch> fetch;
    };
    struct Deferred {
        QString address;
        Waiter waiter;
    };

    // Runs `job` on the worker thread and `then(result)` back on this object's thread (dropped if the cache is gone).
    template <typename Job, typename Then> void onWorker(Job job, Then then);

    void scanFolder();
    void start(const QString &key);
    void download(const QString &key);
    void onFetched(const QString &key, const ImageFetchResult &fetched);
    void complete(const QString &key, const ImageFileResult &result);
    void evict();
    // Removes files of the folder (on the worker).
    void removeFiles(const QStringList &names);
    static void answer(const Waiter &waiter, const ImageFileResult &result);

    QString m_folder;
    qint64 m_maximumBytes;
    qint64 m_maximumDownloadBytes;
    QNetworkAccessManager m_network;
    QThreadPool m_worker;

    bool m_ready = false;
    QList<Deferred> m_beforeReady;
    QHash<QString, Entry> m_index; // by key (the address's hash)
    QHash<QString, std::shared_ptr<Flight>> m_flights;
    qint64 m_totalBytes = 0;
    quint64 m_useCounter = 0;
    std::shared_ptr<TimerHandle> m_evictLater;
    int m_downloads = 0;
};

} // namespace talvora
