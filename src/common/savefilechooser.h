#pragma once

#include <QByteArray>
#include <QObject>
#include <QUrl>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <memory>


class QQmlEngine;

namespace talvora {

// What the save-file dialog answered: the chosen path, or none when the user cancelled or the dialog could not be
// shown (then `error` says so, in words for the user).
struct SaveFileChoice {
    QString path;
    QString error;
    bool chosen() const { return !path.isEmpty(); }
};

// The save-file dialog as the program uses it: given a proposed file name, the path the user chose. The program's
// chooser is QuickSaveFileChooser; a test registers its own in the service locator under this type.
class SaveFileChooser {
public:
    virtual ~SaveFileChooser() = default;
    virtual QCoro::Task<SaveFileChoice> chooseSavePath(QString proposedName) = 0;
};

namespace openai::detail {
template <typename T> class OneShot;
}

// What SaveFileDialog.qml calls when the user has chosen (it is the dialog's `answer`).
class SaveDialogAnswer : public QObject {
    Q_OBJECT
public:
    SaveDialogAnswer(std::shared_ptr<openai::detail::OneShot<SaveFileChoice>> shot, QObject *dialog);
    Q_INVOKABLE void choose(const QUrl &file);
    Q_INVOKABLE void cancel();

private:
    std::shared_ptr<openai::detail::OneShot<SaveFileChoice>> m_shot;
};

// The file dialog of Qt Quick Dialogs (the platform's own where Qt has one, else Qt Quick's), opened in the user's
// pictures folder with the proposed name, over the window that has the focus. Qt Quick's own dialog is drawn inside
// the window, under the loading indicator's input blocker: while it is open the loading indicator is taken down.
class QuickSaveFileChooser : public SaveFileChooser {
public:
    explicit QuickSaveFileChooser(QQmlEngine *engine);
    QCoro::Task<SaveFileChoice> chooseSavePath(QString proposedName) override;

private:
    QPointer<QQmlEngine> m_engine;
};

// A phone's photo gallery: saves picture bytes at a quality; answers {"isSuccess": bool, "errorMessage": text}. None
// exists in the desktop builds; a platform that has one registers it in the service locator under this type.
class PhotoGallery {
public:
    virtual ~PhotoGallery() = default;
    virtual QCoro::Task<QVariantMap> saveImage(QByteArray bytes, int quality) = 0;
};

} // namespace talvora
