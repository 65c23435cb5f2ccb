#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;

namespace talvora {

// What one picture download yielded: the bytes and the reply's content type, or the reason it failed.
struct ImageFetchResult {
    QByteArray bytes;
    QString contentType; // media type only, lower case ("image/png"); empty when the reply named none
    QString error;       // empty on success
    bool ok() const { return error.isEmpty(); }
};

// One picture downloaded into memory. Pictures come from addresses written by the AI service or the drawing backend,
// so only http and https addresses with a host are fetched (never a file, a resource or any other scheme), redirects
// never lead from https to http, the request carries a browser User-Agent and no header of ours, and a reply larger
// than the limit is refused (by its announced length or by what arrived). A transfer that stalls ends with an
// error. `done` runs once, on the fetch's thread, unless the fetch is aborted or deleted first.
class ImageFetch : public QObject {
    Q_OBJECT
public:
    static constexpr const char *kUserAgent =
        "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
        "Version/16.4 Safari/605.1.15";
    static constexpr qint64 kMaximumBytes = 50 * 1024 * 1024;
    // A transfer that receives nothing for this long fails.
    static constexpr int kStallTimeoutMs = 30000;

    using Done = std::function<void(const ImageFetchResult &result)>;

    // True for an address that may be fetched: http or https with a host.
    static bool isFetchable(const QUrl &url);

    // Starts at once. An address that may not be fetched fails (from the event loop) without any network access.
    ImageFetch(QNetworkAccessManager *network, const QUrl &url, Done done, qint64 maximumBytes = kMaximumBytes,
               QObject *parent = nullptr);
    ~ImageFetch() override;

    const QUrl &url() const { return m_url; }
    // Stops the transfer; `done` does not run.
    void abort();

private:
    void finish(ImageFetchResult result);

    QUrl m_url;
    Done m_done;
    qint64 m_maximumBytes;
    QPointer<QNetworkReply> m_reply;
};

} // namespace talvora
