/*
 * Downloads one picture over http or https into memory and reports it through a single callback.
 * The constructor checks the address, starts the request and hooks three reply signals. The
 * announced length and download progress can each refuse an oversized reply early, and finished
 * turns the reply into bytes and a lower-case media type, or into an error text. Every ending goes
 * through finish(), which takes the callback and detaches the reply first. abort() and the
 * destructor drop the callback without calling it.
 */
#include "imagecache/imagefetch.h"

#include <QMetaEnum>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace talvora {

bool ImageFetch::isFetchable(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !url.host().isEmpty();
}

ImageFetch::ImageFetch(QNetworkAccessManager *network, const QUrl &url, Done done, qint64 maximumBytes,
                       QObject *parent)
    : QObject(parent)
    , m_url(url)
    , m_done(std::move(done))
    , m_maximumBytes(maximumBytes)
{
    if (!isFetchable(url) || !network) {
        // Queued so the callback never runs inside the constructor, before the caller holds the
        // fetch.
        QMetaObject::invokeMethod(
            this, [this] { finish({{}, {}, QStringLiteral("not an http or https address")}); }, Qt::QueuedConnection);
        return;
    }
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, QString::fromLatin1(kUserAgent));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(kStallTimeoutMs);
    QNetworkReply *reply = network->get(request);
    m_reply = reply;

    // Strictly larger: with the default limit of 52428800 bytes, a reply of exactly that size
    // passes and 52428801 is refused.
    const auto refuseIfLarger = [this](qint64 size) {
        if (size > m_maximumBytes)
            finish({{}, {}, QStringLiteral("the picture is larger than %1 bytes").arg(m_maximumBytes)});
    };
    // The announced Content-Length can refuse a reply before any body arrives; without the header
    // only progress counts.
    connect(reply, &QNetworkReply::metaDataChanged, this, [reply, refuseIfLarger] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid())
            refuseIfLarger(length.toLongLong());
    });
    connect(reply, &QNetworkReply::downloadProgress, this, [refuseIfLarger](qint64 received, qint64) {
        refuseIfLarger(received);
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        // After finish() or abort() m_reply is null, so a late finished signal is ignored.
        if (reply != m_reply)
            return;
        if (reply->error() != QNetworkReply::NoError) {
            // Said without the address, which may carry a signature of the picture's host.
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            QString error = QString::fromLatin1(QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(
                reply->error()));
            if (status.isValid())
                error += QStringLiteral(" (HTTP status %1)").arg(status.toInt());
            finish({{}, {}, error});
            return;
        }
        ImageFetchResult result;
        result.bytes = reply->readAll();
        // Parameters are cut off and case folded: "Image/PNG; charset=x" becomes "image/png".
        result.contentType = reply->header(QNetworkRequest::ContentTypeHeader)
                                 .toString()
                                 .section(QLatin1Char(';'), 0, 0)
                                 .trimmed()
                                 .toLower();
        if (result.bytes.size() > m_maximumBytes)
            result = {{}, {}, QStringLiteral("the picture is larger than %1 bytes").arg(m_maximumBytes)};
        finish(std::move(result));
    });
}

ImageFetch::~ImageFetch() { abort(); }

void ImageFetch::abort()
{
    // The callback is cleared first so nothing the reply emits while aborting can reach it.
    m_done = nullptr;
    if (QNetworkReply *reply = m_reply) {
        m_reply = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
}

void ImageFetch::finish(ImageFetchResult result)
{
    // Taking the callback out first makes any later call find it empty, so `done` runs at most
    // once.
    Done done = std::exchange(m_done, nullptr);
    if (QNetworkReply *reply = m_reply) {
        m_reply = nullptr;
        reply->disconnect(this);
        if (reply->isRunning())
            reply->abort();
        reply->deleteLater();
    }
    if (done)
        done(result);
}

} // namespace talvora
