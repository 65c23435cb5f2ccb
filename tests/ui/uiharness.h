#pragma once

#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QQmlAbstractUrlInterceptor>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlError>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <memory>

namespace talvora {
class AppCoreService;
class MainController;
class NotificationService;
} // namespace talvora

namespace talvora::uitest {

// Collects the QML and JavaScript warnings and errors printed while it is installed: messages of the "qml" and "js"
// categories and of Qt's QML and Quick internals, and any warning whose source is a QML file. Other messages pass
// through untouched. One recorder at a time.
class QmlMessageRecorder {
public:
    QmlMessageRecorder();
    ~QmlMessageRecorder();
    QmlMessageRecorder(const QmlMessageRecorder &) = delete;
    QmlMessageRecorder &operator=(const QmlMessageRecorder &) = delete;

    void record(const QString &message);
    QStringList messages() const { return m_messages; }
    QStringList take();

private:
    QStringList m_messages;
};

// Added to an engine (addUrlInterceptor), records the names of the QML files it loads from then on (the loader asks
// from its own thread too).
class LoadedQmlFiles : public QQmlAbstractUrlInterceptor {
public:
    QUrl intercept(const QUrl &url, DataType type) override
    {
        if (type == QmlFile) {
            QMutexLocker locker(&m_mutex);
            m_names << url.fileName();
        }
        return url;
    }
    bool has(const QString &name)
    {
        QMutexLocker locker(&m_mutex);
        return m_names.contains(name);
    }

private:
    QMutex m_mutex;
    QStringList m_names;
};

// A QML engine with the program's QML modules, a window, and the helpers a screen test needs: load a file, find
// items by objectName, click and type, and save screenshots. Every QML warning seen from construction to
// destruction is recorded; a test fails when warnings() is not empty (see TALVORA_VERIFY_NO_QML_WARNINGS).
class UiHarness {
public:
    UiHarness();
    ~UiHarness();
    UiHarness(const UiHarness &) = delete;
    UiHarness &operator=(const UiHarness &) = delete;

    QQmlEngine &engine() { return *m_engine; }

    // Loads and shows a QML file. A Window root is shown as it is; any other Item is placed, filling it, in an
    // application window of `size`; a non-visual root is kept by an empty window of `size`. Returns false (see
    // errorString()) when the file does not load.
    bool load(const QUrl &url, const QVariantMap &initialProperties = {}, QSize size = {1100, 720});
    // The same for QML source text; `baseUrl` resolves its relative URLs and implicit imports.
    bool loadData(const QByteArray &qml, const QUrl &baseUrl = QUrl(QStringLiteral("qrc:/qt/qml/Talvora/Chat/")),
                  const QVariantMap &initialProperties = {}, QSize size = {1100, 720});
    QString errorString() const { return m_error; }

    QQuickWindow *window() const { return m_window; }
    QObject *root() const { return m_root; }

    // The first object named `objectName` in the root's tree, the window's items and its overlay; nullptr if none.
    QObject *findObject(const QString &objectName) const;
    QQuickItem *findItem(const QString &objectName) const { return qobject_cast<QQuickItem *>(findObject(objectName)); }
    // The first item named `objectName` that is shown (see isShown()); nullptr if none. Skips views that are on
    // their way out (a Loader's previous item until it is deleted).
    QQuickItem *findShownItem(const QString &objectName) const;
    // Every shown item of that name below the window's content item, in the item tree's order (delegates of views
    // and repeaters included, which are not QObject children).
    QList<QQuickItem *> findShownItems(const QString &objectName) const;
    // True when the item is part of the scene and drawn: it and all its ancestors visible, with opacity above 0.
    static bool isShown(const QQuickItem *item);
    // True when the item shows that it has the keyboard focus: a control's own focus look, a text field's cursor,
    // or a shown FocusRing watching it.
    static bool showsFocus(const QQuickItem *item);

    // Mouse click at `pos` in the item's coordinates (its centre by default).
    void click(QQuickItem *item, QPointF pos = QPointF(-1, -1), Qt::MouseButton button = Qt::LeftButton);
    // A left-button drag from one window point to another, moved in steps, then a short settle.
    void drag(QPoint from, QPoint to, int steps = 10);
    // Gives the item active focus and types `text` key by key.
    void typeText(QQuickItem *item, const QString &text);
    // Lets the scene graph render the current state (after a change, before a screenshot).
    void settle(int ms = 100);

    // Saves the window as <dir>/<name>.png and returns the file's path (empty on failure). <dir> is
    // $TALVORA_TEST_SCREENSHOTS when set, else <build>/screenshots.
    QString screenshot(const QString &name);
    static QString screenshotDir();

    QStringList warnings() const { return m_recorder->messages(); }
    QStringList takeWarnings() { return m_recorder->take(); }
    // Destroys the window and the engine (warnings raised on the way are recorded too) and hands back every
    // warning recorded. The harness is of no further use afterwards.
    QStringList closeAndTakeWarnings();

private:
    QList<QObject *> findObjects(const QString &objectName, bool firstOnly) const;
    bool finishLoad(QQmlComponent &component, const QVariantMap &initialProperties, QSize size);
    bool showWindow();

    std::unique_ptr<QmlMessageRecorder> m_recorder;
    std::unique_ptr<QQmlEngine> m_engine;
    QPointer<QQuickWindow> m_window;
    QPointer<QObject> m_root;
    std::unique_ptr<QObject> m_ownedWindow;
    QString m_error;
};

// The core services that the screens reach through AppServices, registered in the service locator for the
// lifetime of the fixture (the locator is cleared again on destruction).
struct CoreServices {
    CoreServices();
    ~CoreServices();
    CoreServices(const CoreServices &) = delete;
    CoreServices &operator=(const CoreServices &) = delete;

    MainController *mainController = nullptr;
    NotificationService *notifications = nullptr;
    AppCoreService *appCore = nullptr;
};

// A screen test's fixture: the services first, then the harness, torn down in the opposite order.
// Typical use: create one in init(); in cleanup() `endUiSession(session)`, then TALVORA_VERIFY_NO_QML_WARNINGS on
// what it yields.
struct UiSession {
    CoreServices services;
    UiHarness ui;
};

// Closes the session's views, destroys the session and yields the QML warnings recorded until then.
inline QStringList endUiSession(std::unique_ptr<UiSession> &session)
{
    QStringList warnings = session->ui.closeAndTakeWarnings();
    session.reset();
    return warnings;
}

} // namespace talvora::uitest

// Fails the current test when `warnings` (a QStringList of recorded QML warnings) is not empty, listing them.
#define TALVORA_VERIFY_NO_QML_WARNINGS(warnings)                                                                       \
    do {                                                                                                               \
        const QStringList talvoraQmlWarnings_ = (warnings);                                                            \
        QVERIFY2(talvoraQmlWarnings_.isEmpty(),                                                                        \
                 qPrintable(QStringLiteral("QML warnings:\n  ") + talvoraQmlWarnings_.join(QStringLiteral("\n  "))));  \
    } while (false)
