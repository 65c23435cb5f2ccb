#pragma once

#include "imagecache/imagefetch.h"

#include <QImage>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QUrl>
#include <QtQml/qqml.h>

#include <memory>

class QNetworkAccessManager;

namespace talvora {

// An ordinary picture of an answer, from the address written in the message.
//
// Message text comes from the AI service, so only addresses that fetch nothing local are drawn: "http" and "https"
// pictures (fetched by ImageFetch: the browser User-Agent and no other header of ours) and "data:" pictures whose
// media type starts with "image/" (base64 or percent-encoded). Every other address (file:, qrc:, resource:, a
// relative path...) draws nothing and opens nothing. The picture is decoded off the GUI thread; its natural size is
// the item's implicit size, and it is drawn scaled to the item's size.
class MessageImage : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(Status status READ status NOTIFY statusChanged)

public:
    enum Status { Null, Loading, Ready, Error, Refused };
    Q_ENUM(Status)

    // The download's rules are those of every picture of the program (ImageFetch): the User-Agent, and a picture
    // larger than kMaximumBytes is not downloaded further.
    static constexpr const char *kUserAgent = ImageFetch::kUserAgent;
    static constexpr qint64 kMaximumBytes = ImageFetch::kMaximumBytes;

    explicit MessageImage(QQuickItem *parent = nullptr);
    ~MessageImage() override;

    QString source() const { return m_source; }
    void setSource(const QString &source);
    Status status() const { return m_status; }
    QImage image() const { return m_image; }

    // The bytes of a "data:" address whose media type starts with "image/"; null for any other address.
    static QByteArray imageDataOf(const QString &address);
    // Whether an address may be drawn at all: http, https, or data with an image media type.
    static bool isAllowed(const QString &address);

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void sourceChanged();
    void statusChanged();

private:
    void load();
    void decode(QByteArray bytes);
    void setStatus(Status status);
    static QNetworkAccessManager *network();

    QString m_source;
    Status m_status = Null;
    QImage m_image;
    std::unique_ptr<ImageFetch> m_fetch;
    int m_generation = 0;
};

} // namespace talvora
