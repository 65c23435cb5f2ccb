/*
 * Puts up SaveFileDialog.qml and turns its answer into a SaveFileChoice for the awaiting
 * coroutine. chooseSavePath creates the dialog with the engine as its parent and gives it a
 * SaveDialogAnswer that shares a OneShot with the coroutine; it then awaits that OneShot. choose,
 * cancel or the dialog's destruction sets the OneShot. Each way the dialog cannot be made or shown
 * returns noDialog's user-facing error at once.
 */
#include "savefilechooser.h"

#include "i18n/apptranslations.h"
#include "locator.h"
#include "notificationservice.h"
#include "openai/oneshot_p.h"

#include <QDir>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QStandardPaths>

Q_LOGGING_CATEGORY(lcSaveDialog, "talvora.screens.savedialog")

namespace talvora {

namespace {

// Why the dialog is not there, for the log; the user is told the dialog could not be opened.
SaveFileChoice noDialog(const QString &why)
{
    qCWarning(lcSaveDialog).noquote() << "save dialog:" << why;
    // The path stays empty, so chosen() is false and the caller shows this translated text.
    return SaveFileChoice{{}, translate(QStringLiteral("The save dialog could not be opened."))};
}

QWindow *dialogParent()
{
    // The focused window first; without one, the first visible Qt Quick window; null leaves the
    // dialog's parentWindow unset.
    if (QWindow *focus = QGuiApplication::focusWindow())
        return focus;
    const auto windows = QGuiApplication::topLevelWindows();
    for (QWindow *window : windows) {
        if (window->isVisible() && qobject_cast<QQuickWindow *>(window))
            return window;
    }
    return nullptr;
}

} // namespace

SaveDialogAnswer::SaveDialogAnswer(std::shared_ptr<openai::detail::OneShot<SaveFileChoice>> shot, QObject *dialog)
    : QObject(dialog)
    , m_shot(std::move(shot))
{
}

void SaveDialogAnswer::choose(const QUrl &file)
{
    // toLocalFile gives an empty path for a URL that is not a local file, and that reads as a
    // cancel.
    m_shot->set(SaveFileChoice{file.toLocalFile(), {}});
    // The parent is the dialog; deleteLater lets the QML call that got here return before the
    // dialog goes, and deleting the dialog deletes this answer with it.
    parent()->deleteLater();
}

void SaveDialogAnswer::cancel()
{
    m_shot->set(SaveFileChoice{});
    parent()->deleteLater();
}

QuickSaveFileChooser::QuickSaveFileChooser(QQmlEngine *engine)
    : m_engine(engine)
{
}

QCoro::Task<SaveFileChoice> QuickSaveFileChooser::chooseSavePath(QString proposedName)
{
    if (!m_engine)
        co_return noDialog(QStringLiteral("no view to show it in"));
    // Falls back to the home folder when the platform reports no pictures location or it does not
    // exist.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QDir::homePath();
    QQmlComponent component(m_engine, QUrl(QStringLiteral("qrc:/qt/qml/Talvora/Common/SaveFileDialog.qml")));
    QObject *dialog = component.createWithInitialProperties(
        {{QStringLiteral("proposedName"), proposedName}, {QStringLiteral("startFolder"), QUrl::fromLocalFile(folder)}});
    if (!dialog)
        co_return noDialog(component.errorString());
    // Parented to the engine so it outlives the local QQmlComponent, and goes with the engine if
    // never answered.
    dialog->setParent(m_engine);
    if (QWindow *parent = dialogParent())
        dialog->setProperty("parentWindow", QVariant::fromValue(parent));

    auto shot = std::make_shared<openai::detail::OneShot<SaveFileChoice>>();
    auto *answer = new SaveDialogAnswer(shot, dialog);
    dialog->setProperty("answer", QVariant::fromValue<QObject *>(answer));
    // A dialog that goes without answering counts as cancelled.
    QObject::connect(dialog, &QObject::destroyed, [shot] { shot->set(SaveFileChoice{}); });
    if (auto *notifications = ServiceLocator::instance().tryFind<NotificationService>())
        notifications->dismissLoading();
    QMetaObject::invokeMethod(dialog, "open");
    // visible is read right after open(); a dialog that did not show is deleted here, together
    // with its answer child.
    if (!dialog->property("visible").toBool()) {
        // Neither the platform's dialog nor Qt Quick's could be shown (Qt Quick's needs Qt.labs.folderlistmodel).
        delete dialog;
        co_return noDialog(QStringLiteral("neither the platform's dialog nor Qt Quick's could be shown"));
    }
    // Suspends until choose, cancel or the dialog's destruction sets the shot.
    co_return co_await shot->wait();
}

} // namespace talvora
