/*
 * Carries out the picture preview, save and share that QML asks for. savePicture and sharePicture
 * start the coroutines save and share and return at once. Both fetch the picture's file through
 * cachedFileOrError. save then either sends the bytes to a registered phone gallery or copies the
 * cached file, on a worker thread, to a path from the save-file chooser; share hands the path to
 * ShareSheet. Each coroutine holds a QPointer to this object and stops after any await that finds
 * it gone; otherwise save's end lambda emits saveEnded on every path. The preview component is
 * compiled once and reused.
 */
#include "pictureactions.h"

#include "i18n/apptranslations.h"
#include "imagecache/imagefilecache.h"
#include "locator.h"
#include "notificationservice.h"
#include "offthread.h"
#include "platform.h"
#include "savefilechooser.h"
#include "sharesheet.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QColor>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSaveFile>

Q_LOGGING_CATEGORY(lcPictures, "talvora.screens.pictures")

namespace talvora {

namespace {

// Null when no notification service is registered; the four helpers below then do nothing, so the
// actions still run without one.
NotificationService *notifications() { return ServiceLocator::instance().tryFind<NotificationService>(); }

void showLoading()
{
    if (auto *n = notifications())
        n->showLoading();
}

void dismissLoading()
{
    if (auto *n = notifications())
        n->dismissLoading();
}

void showError(const QString &text)
{
    if (auto *n = notifications())
        n->showError(text);
}

void showSuccess(const QString &text)
{
    if (auto *n = notifications())
        n->showSuccess(text);
}

// The bytes of a file, or an error text.
struct FileBytes {
    QByteArray bytes;
    QString error;
};

// An open failure gives empty bytes and QFile's error text; otherwise the error stays empty, which
// callers take as success.
FileBytes readWhole(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {{}, file.errorString()};
    return {file.readAll(), {}};
}

// Copies the bytes of `source` to `target`, replacing it atomically. Yields the error text, empty on success.
QString copyExactly(const QString &source, const QString &target)
{
    const FileBytes read = readWhole(source);
    if (!read.error.isEmpty())
        return read.error;
    // QSaveFile writes to a temporary file and replaces target only on commit(), so a short write
    // or a failed commit leaves an existing file as it was; a write returning fewer bytes than
    // read.bytes.size() counts as failure.
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly) || file.write(read.bytes) != read.bytes.size() || !file.commit())
        return file.errorString();
    return {};
}

// The cached file of `url`; when the cache cannot deliver it, an error toast (which takes the loading indicator's
// place) and a failed result.
QCoro::Task<ImageFileResult> cachedFileOrError(QString url, QString operation)
{
    auto fetching = ImageFileCache::shared().file(url);
    ImageFileResult file = co_await fetching;
    // The failed result is still returned, so the caller checks ok() itself; the error toast here
    // takes the loading indicator's place, which is why save only emits its end signal then.
    if (!file.ok()) {
        qCWarning(lcPictures).noquote() << operation + ": the picture is not in the cache:" << file.error;
        showError(translate(QStringLiteral("Network Error.")));
    }
    co_return file;
}

} // namespace

PictureActions::PictureActions(QQmlEngine *engine, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
{
}

PictureActions::~PictureActions() = default;

PictureActions *PictureActions::create(QQmlEngine *qmlEngine, QJSEngine *) { return new PictureActions(qmlEngine); }

// Depends only on the platform, not on what the share layer can do, so it is fixed for the whole
// run, as the CONSTANT property requires.
bool PictureActions::canShare() { return currentPlatform() != Platform::Windows; }

QObject *PictureActions::openPreview(QQuickItem *overlay, const QString &url, const QColor &barrier, const QColor &area)
{
    // Null when there is no overlay to parent into, or once the engine is gone (m_engine is a
    // QPointer).
    if (!overlay || !m_engine)
        return nullptr;
    // Compiled on the first preview and kept for every later one.
    if (!m_previewComponent) {
        m_previewComponent = std::make_unique<QQmlComponent>(
            m_engine, QUrl(QStringLiteral("qrc:/qt/qml/Talvora/Common/ImagePreviewDialog.qml")));
    }
    // Initial properties are applied before the dialog completes, so it has its parent and colours
    // from the start; it is made in the root context, not in the context of the item that asked
    // for it.
    QObject *dialog = m_previewComponent->createWithInitialProperties(
        {{QStringLiteral("url"), url},
         {QStringLiteral("barrierColor"), barrier},
         {QStringLiteral("areaColor"), area},
         {QStringLiteral("parent"), QVariant::fromValue(overlay)}},
        m_engine->rootContext());
    if (!dialog) {
        qCWarning(lcPictures).noquote() << "openPreview:" << m_previewComponent->errorString();
        return nullptr;
    }
    // The QObject parent plus C++ ownership keep the JavaScript garbage collector from deleting
    // the open dialog; it goes through deleteLater once closed() fires, or with the overlay.
    dialog->setParent(overlay);
    QQmlEngine::setObjectOwnership(dialog, QQmlEngine::CppOwnership);
    // String-based connect because closed() is a signal declared in QML, unknown to C++ at compile
    // time.
    connect(dialog, SIGNAL(closed()), dialog, SLOT(deleteLater()));
    QMetaObject::invokeMethod(dialog, "open");
    return dialog;
}

// A chooser registered in the service locator wins on every call; the QuickSaveFileChooser is made
// lazily and kept only for when none is registered.
SaveFileChooser &PictureActions::chooser()
{
    if (auto *registered = ServiceLocator::instance().tryFind<SaveFileChooser>())
        return *registered;
    if (!m_ownChooser)
        m_ownChooser = std::make_unique<QuickSaveFileChooser>(m_engine);
    return *m_ownChooser;
}

// The returned task is not kept: the coroutine runs to its end on its own and reports only through
// toasts and saveEnded.
void PictureActions::savePicture(const QString &url) { save(url); }

void PictureActions::sharePicture(const QString &url) { share(url); }

// In the coroutines below every awaited task is made in a statement of its own: g++ 12 destroys the temporaries of a
// co_await expression twice (a lambda with captures, a QString argument).
QCoro::Task<void> PictureActions::save(QString url)
{
    // Checked after every resumption: the singleton may be destroyed while the cache, gallery,
    // dialog or copy is pending, and the coroutine then stops without touching toasts or signals.
    QPointer<PictureActions> self(this);
    const auto end = [self] {
        if (self)
            Q_EMIT self->saveEnded();
    };
    // The indicator stays up until the gallery answers, the chooser takes it down to open its
    // dialog, or an error or success toast takes its place.
    showLoading();
    auto fetching = cachedFileOrError(url, QStringLiteral("savePicture"));
    const ImageFileResult file = co_await fetching;
    if (!self)
        co_return;
    if (!file.ok()) {
        end();
        co_return;
    }

    const Platform platform = currentPlatform();
    auto *gallery = ServiceLocator::instance().tryFind<PhotoGallery>();
    // The gallery is used only on Android and iOS; one registered on any other platform is ignored
    // and the save-file dialog is used.
    if (gallery && (platform == Platform::Android || platform == Platform::IOS)) {
        const QString path = file.path;
        // The path is copied into the lambda by value, so the worker thread never reads the
        // coroutine's frame.
        auto reading = runOffThread([path] { return readWhole(path); });
        const FileBytes read = co_await reading;
        if (!self)
            co_return;
        if (!read.error.isEmpty()) {
            showError(read.error);
            end();
            co_return;
        }
        auto saving = gallery->saveImage(read.bytes, 80);
        const QVariantMap answer = co_await saving;
        if (!self)
            co_return;
        dismissLoading();
        // Success and error message are checked separately, so an answer with both shows two
        // toasts and one with neither shows none.
        if (answer.value(QStringLiteral("isSuccess")).toBool())
            showSuccess(translate(QStringLiteral("Saved")));
        const QString message = answer.value(QStringLiteral("errorMessage")).toString();
        if (!message.isEmpty())
            showError(message);
        end();
        co_return;
    }

    // The desktop (and a phone without a gallery): the save-file dialog, proposing the cached file's name.
    const QString proposedName = QFileInfo(file.path).fileName();
    auto choosing = chooser().chooseSavePath(proposedName);
    const SaveFileChoice choice = co_await choosing;
    if (!self)
        co_return;
    // An empty path means either a cancel or no dialog; only the latter carries an error text, so
    // a plain cancel ends without a toast.
    if (!choice.chosen()) {
        dismissLoading();
        if (!choice.error.isEmpty()) {
            qCWarning(lcPictures).noquote() << "savePicture: no save dialog:" << choice.error;
            showError(choice.error);
        }
        end();
        co_return;
    }
    const QString source = file.path;
    const QString target = choice.path;
    auto copying = runOffThread([source, target] { return copyExactly(source, target); });
    const QString error = co_await copying;
    if (!self)
        co_return;
    // No dismissLoading here: the toast takes the indicator's place.
    if (error.isEmpty())
        showSuccess(translate(QStringLiteral("Saved")));
    else
        showError(error);
    end();
}

QCoro::Task<void> PictureActions::share(QString url)
{
    QPointer<PictureActions> self(this);
    auto fetching = cachedFileOrError(url, QStringLiteral("sharePicture"));
    const ImageFileResult file = co_await fetching;
    if (!self)
        co_return;
    // After a failed fetch cachedFileOrError has already shown the error toast; the sharing task's
    // result is not read, since the share layer shows its own toasts.
    if (file.ok()) {
        auto sharing = ShareSheet::sharePicture(file.path, translate(QStringLiteral("Share picture")));
        co_await sharing;
    }
    // Emitted whatever the outcome, unless the object is gone.
    if (self)
        Q_EMIT shareEnded();
}

} // namespace talvora
