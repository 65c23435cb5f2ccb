#pragma once

#include <QColor>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QQuickItem>
#include <QPointer>
#include <QString>
#include <QtQml/qqml.h>

#include <memory>

class QQmlComponent;
class QQmlEngine;
class QJSEngine;

namespace talvora {

class SaveFileChooser;

// The preview of a picture, and its "Save" and "Share", through the image file cache.
//
// openPreview shows an ImagePreviewDialog over the window whose overlay it is given; the dialog lives on its own (not
// as a part of the view that opened it, which a rebuilt message may replace) and is deleted once closed.
//
// Saving shows the loading indicator and gets the picture's file from the cache. On a phone with a photo gallery
// (PhotoGallery in the service locator) the bytes go there at quality 80. Everywhere else the save-file dialog
// proposes the cached file's name: cancelling takes the indicator down and writes nothing; a chosen path receives the
// cached file's exact bytes (written atomically) and the success toast "Saved" shows, or the write's error text as an
// error toast. A picture the cache cannot deliver, or a dialog that cannot be shown, takes the indicator down with an
// error toast: no indicator is ever left up.
//
// Sharing hands the cached file to the share layer with the text "Share picture" (ShareSheet::sharePicture); a
// picture the cache cannot deliver gives an error toast. Windows offers no sharing (`canShare` is false).
class PictureActions : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool canShare READ canShare CONSTANT)

public:
    // Not default-constructible, so that QML makes the singleton through create() and hands it its engine.
    explicit PictureActions(QQmlEngine *engine, QObject *parent = nullptr);
    ~PictureActions() override;
    static PictureActions *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);

    static bool canShare();

    // Opens the preview dialog of `url` in `overlay` (a window's Overlay.overlay) with the barrier colour `barrier` and
    // the area colour `area`; yields the dialog, or null when it cannot be made.
    Q_INVOKABLE QObject *openPreview(QQuickItem *overlay, const QString &url, const QColor &barrier,
                                     const QColor &area);

    // Start the work and return; the outcome shows as toasts.
    Q_INVOKABLE void savePicture(const QString &url);
    Q_INVOKABLE void sharePicture(const QString &url);

    QCoro::Task<void> save(QString url);
    QCoro::Task<void> share(QString url);

Q_SIGNALS:
    // Once a save or a share has ended, whatever the outcome.
    void saveEnded();
    void shareEnded();

private:
    SaveFileChooser &chooser();

    QPointer<QQmlEngine> m_engine;
    std::unique_ptr<SaveFileChooser> m_ownChooser;
    std::unique_ptr<QQmlComponent> m_previewComponent;
};

} // namespace talvora
