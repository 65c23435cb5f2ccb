/*
 * Puts what would be shared on the clipboard instead of a share sheet. Text goes on it directly. A
 * picture is decoded on a worker thread and placed as image data together with its file URL and
 * path. Success shows the "Copied" toast, and an undecodable picture shows the reader's error,
 * whenever a notification service is registered.
 */
#include "sharesheet.h"

#include "i18n/apptranslations.h"
#include "locator.h"
#include "notificationservice.h"
#include "offthread.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QLoggingCategory>
#include <QMimeData>
#include <QUrl>

Q_LOGGING_CATEGORY(lcShare, "talvora.screens.share")

namespace talvora {

void ShareSheet::shareText(const QString &text)
{
    qCInfo(lcShare).noquote() << "share: no share facility on this platform; the text goes on the clipboard";
    QGuiApplication::clipboard()->setText(text);
    if (auto *notifications = ServiceLocator::instance().tryFind<NotificationService>())
        notifications->showSuccess(translate(QStringLiteral("Copied")));
}

QCoro::Task<bool> ShareSheet::sharePicture(QString path, QString text)
{
    qCInfo(lcShare).noquote() << "share picture: no share facility on this platform; the picture goes on the clipboard"
                              << "(" + text + ")";
    struct Decoded {
        QImage image;
        QString error;
    };
    // (The task is made before it is awaited: g++ 12 destroys the captures of a lambda written in a co_await
    // expression twice.)
    auto decoding = runOffThread([path] {
        QImageReader reader(path);
        // Applies the file's orientation metadata, so the clipboard image stands as the picture is
        // viewed.
        reader.setAutoTransform(true);
        QImage image = reader.read();
        // The reader's error text is taken only when decoding failed, so a non-empty error always
        // goes with a null image.
        return Decoded{image, image.isNull() ? reader.errorString() : QString()};
    });
    const Decoded decoded = co_await decoding;
    auto *notifications = ServiceLocator::instance().tryFind<NotificationService>();
    if (decoded.image.isNull()) {
        qCWarning(lcShare).noquote() << "share picture: not a readable picture:" << decoded.error;
        if (notifications)
            notifications->showError(decoded.error);
        co_return false;
    }
    // setMimeData hands ownership to the clipboard, so the object is not deleted here.
    auto *data = new QMimeData;
    data->setImageData(decoded.image);
    // Image, file URL and plain path together let a paste target that accepts any one of the three
    // take something.
    data->setUrls({QUrl::fromLocalFile(path)});
    data->setText(path);
    QGuiApplication::clipboard()->setMimeData(data);
    if (notifications)
        notifications->showSuccess(translate(QStringLiteral("Copied")));
    co_return true;
}

} // namespace talvora
