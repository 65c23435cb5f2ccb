/*
 * Shows a picture named by an address in a message inside a QML item. load() clears the item and
 * then sorts the address into one of three cases. http(s) goes through ImageFetch on a shared
 * network manager, an image "data:" address is decoded in place, and anything else ends as
 * Refused. decode() reads the bytes on the global thread pool and posts the QImage back to the
 * application's thread. There a generation counter drops results for a source that has changed
 * since. paint() stretches the stored image over the item.
 */
#include "messageimage.h"

#include <QBuffer>
#include <QImageReader>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QPainter>
#include <QThreadPool>

Q_LOGGING_CATEGORY(lcMessageImage, "talvora.screens.image")

namespace talvora {

MessageImage::MessageImage(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
}

MessageImage::~MessageImage() = default;

QNetworkAccessManager *MessageImage::network()
{
    // One manager serves all items. It is parented to the application, so it lives until the
    // application is destroyed, and the QPointer makes a new one if it was deleted.
    static QPointer<QNetworkAccessManager> manager;
    if (!manager)
        manager = new QNetworkAccessManager(QCoreApplication::instance());
    return manager;
}

QByteArray MessageImage::imageDataOf(const QString &address)
{
    // data:[<media type>][;base64],<data>
    if (!address.startsWith(QLatin1String("data:"), Qt::CaseInsensitive))
        return {};
    const qsizetype comma = address.indexOf(u',');
    if (comma < 0)
        return {};
    // The header is the text between "data:" and the first comma, for example "image/png;base64".
    const QString header = address.mid(5, comma - 5).trimmed();
    const QStringList parts = header.split(u';');
    if (!parts.first().trimmed().startsWith(QLatin1String("image/"), Qt::CaseInsensitive))
        return {};
    bool base64 = false;
    // Any parameter after the media type that equals "base64", in any letter case, selects base64
    // decoding.
    for (qsizetype i = 1; i < parts.size(); ++i)
        base64 = base64 || parts[i].trimmed().compare(QLatin1String("base64"), Qt::CaseInsensitive) == 0;
    const QByteArray data = QByteArray::fromPercentEncoding(address.mid(comma + 1).toLatin1());
    // A percent-encoded address with nothing after the comma still returns a non-null empty array.
    // It therefore counts as a data picture and ends as Error once decoding fails.
    if (!base64)
        return data.isEmpty() ? QByteArray("") : data;
    // Malformed base64 gives a null array, which callers read as "not a data picture", so load()
    // ends in Refused.
    auto decoded = QByteArray::fromBase64Encoding(data, QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? *decoded : QByteArray();
}

bool MessageImage::isAllowed(const QString &address)
{
    return ImageFetch::isFetchable(QUrl(address)) || !imageDataOf(address).isNull();
}

void MessageImage::setSource(const QString &source)
{
    if (m_source == source)
        return;
    m_source = source;
    Q_EMIT sourceChanged();
    load();
}

void MessageImage::setStatus(Status status)
{
    if (m_status == status)
        return;
    m_status = status;
    Q_EMIT statusChanged();
}

void MessageImage::load()
{
    // Bumping the generation makes decodes still running for the earlier source be ignored when
    // they finish.
    m_fetch.reset();
    ++m_generation;
    m_image = QImage();
    setImplicitSize(0, 0);
    update();
    if (m_source.isEmpty()) {
        setStatus(Null);
        return;
    }
    const QUrl url(m_source);
    if (ImageFetch::isFetchable(url)) {
        setStatus(Loading);
        m_fetch = std::make_unique<ImageFetch>(network(), url, [this](const ImageFetchResult &fetched) {
            if (!fetched.ok()) {
                qCInfo(lcMessageImage).noquote() << "picture not loaded:" << fetched.error;
                setStatus(Error);
                return;
            }
            decode(fetched.bytes);
        });
        return;
    }
    QByteArray data = imageDataOf(m_source);
    if (!data.isNull()) {
        setStatus(Loading);
        decode(std::move(data));
        return;
    }
    // file:, qrc:, resource:, relative paths, data of another media type...: nothing is read.
    setStatus(Refused);
}

void MessageImage::decode(QByteArray bytes)
{
    const int generation = m_generation;
    // The QPointer lets the posted result notice that the item was destroyed while decoding ran.
    QPointer<MessageImage> self(this);
    QThreadPool::globalInstance()->start([self, generation, bytes = std::move(bytes)] {
        QBuffer buffer;
        buffer.setData(bytes);
        QImageReader reader(&buffer);
        reader.setAutoTransform(true);
        QImage image = reader.read();
        if (!image.isNull())
            image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        // Posting to the application object runs the result on the application's thread rather
        // than on the pool thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, generation, image = std::move(image)] {
                if (!self || self->m_generation != generation)
                    return;
                self->m_image = image;
                // Bytes that cannot be decoded leave a null image, and the item ends as Error.
                if (image.isNull()) {
                    self->setStatus(Error);
                    return;
                }
                self->setImplicitSize(image.width(), image.height());
                self->update();
                self->setStatus(Ready);
            },
            Qt::QueuedConnection);
    });
}

void MessageImage::paint(QPainter *painter)
{
    if (m_image.isNull())
        return;
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(QRectF(0, 0, width(), height()), m_image);
}

} // namespace talvora
