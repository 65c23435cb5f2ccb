#pragma once

#include "backend/parseresponse.h"
#include "chat/aicontrollerconfig.h"
#include "chat/baseaicontroller.h"

#include <QAbstractListModel>
#include <QObject>
#include <QVariant>

#include <memory>
#include <optional>
#include <vector>

namespace talvora {

// One open chat window: its AI controller (owned) and its identity for the views, the configuration's unique key.
class ChatWindow : public QObject {
    Q_OBJECT
    Q_PROPERTY(talvora::BaseAIController *aiController READ aiController CONSTANT)
    Q_PROPERTY(QString key READ key CONSTANT)
    Q_PROPERTY(QString title READ title NOTIFY titleChanged)

public:
    ChatWindow(std::unique_ptr<BaseAIController> controller, QObject *parent = nullptr);
    ~ChatWindow() override;

    BaseAIController *aiController() const { return m_controller; }
    const QString &key() const { return m_key; }
    QString title() const;

Q_SIGNALS:
    void titleChanged();

private:
    BaseAIController *m_controller; // a child of the window
    QString m_key;
};

// The open chat windows in the order they were opened, for the window frame and the chat list. Besides the model
// roles it offers `count` and get(index). The windows are its children (never owned by a script).
class ChatWindowListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Roles {
        ChatWindowRole = Qt::UserRole + 1,
        AIControllerRole,
        KeyRole,
    };
    Q_ENUM(Roles)

    explicit ChatWindowListModel(QObject *parent = nullptr);
    ~ChatWindowListModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_windows.size()); }
    // The window at `index`, or null.
    Q_INVOKABLE talvora::ChatWindow *get(int index) const;
    // Position of the first window whose configuration has this unique key, or -1.
    Q_INVOKABLE int indexOfKey(const QString &uniqueKey) const;

    void append(std::unique_ptr<ChatWindow> window);
    // Takes the window out of the list (null when out of range); it stays a child of the list until the caller
    // deletes it.
    ChatWindow *takeAt(int index);
    std::vector<ChatWindow *> takeAll();

Q_SIGNALS:
    void countChanged();

private:
    std::vector<ChatWindow *> m_windows;
};

// The open chat windows: the list, the index of the one shown and the two panel flags. It opens a window for a
// configuration (with the AI controller of its service type), switches between windows, creates new chats from the
// template and from presets, closes the window of a deleted configuration and opens or closes the panels.
//
// On compact layouts (every platform but macOS and Windows) a selected window and the configuration editor are
// pushed as pages: the controller asks the screens to with pushChatWindow and pushEditConfigPage.
//
// One instance, registered by the window frame (registerWindowController) and kept for the run. At sign-out
// (MainController::endUserServices) its windows are dropped and its start step runs again at the next
// registration, for the next user.
class WindowController : public QObject {
    Q_OBJECT
    Q_PROPERTY(talvora::ChatWindowListModel *chatWindowList READ chatWindowList CONSTANT)
    Q_PROPERTY(int currentIndex READ currentIndex NOTIFY currentIndexChanged)
    Q_PROPERTY(bool panelOpen READ panelOpen WRITE setPanelOpen NOTIFY panelOpenChanged)
    Q_PROPERTY(bool editorOpen READ editorOpen WRITE setEditorOpen NOTIFY editorOpenChanged)
    Q_PROPERTY(talvora::ChatWindow *currentWindow READ currentWindow NOTIFY currentWindowChanged)

public:
    explicit WindowController(QObject *parent = nullptr);
    ~WindowController() override;

    // Registers a WindowController in the service locator, or hands back the registered one; its start step has
    // run for the signed-in user when this returns.
    static WindowController *registerWindowController();

    // The start step (run by the service locator at the first registration): on macOS and Windows, opens a window
    // for the first configuration of the chat list; on other platforms nothing.
    void onStart();
    // Opens a window for the chat list's first configuration, if there is one.
    void openFirstConfig();

    ChatWindowListModel *chatWindowList() { return &m_windows; }
    int currentIndex() const { return m_currentIndex; }
    bool panelOpen() const { return m_panelOpen; }
    bool editorOpen() const { return m_editorOpen; }
    void setPanelOpen(bool open);
    void setEditorOpen(bool open);
    // The window at currentIndex, or null.
    ChatWindow *currentWindow() const { return m_windows.get(m_currentIndex); }

    // A new chat from `map` (a preset row) or, without one, from the server's template configuration: inserted into
    // the chat list after the pinned configurations, then shown. A configuration that already has a window (a
    // preset row with a fixed unique key) is shown in that window instead of a second one. Yields false when the
    // map is not a valid configuration (nothing is inserted).
    bool createChat(const std::optional<Json> &map);
    // The same for the screens: without an argument (an invalid variant) from the template, else from the map.
    Q_INVOKABLE bool createChat(const QVariant &map = QVariant());
    // A new chat from row `index` of the server's presets (AppCoreService::popularList), passed on exactly as the
    // server sent it (a row handed through QML would come back with its whole numbers as reals). False without such
    // a row.
    Q_INVOKABLE bool createChatFromPreset(int index);
    // The same for row `index` of the discover page's presets (AppCoreService::discoverList).
    Q_INVOKABLE bool createChatFromDiscover(int index);
    // Whether row `index` of discoverList would become a chat: there is such a row, it is a valid configuration and
    // a chat list is registered. The discover page asks before it closes.
    Q_INVOKABLE bool canCreateChatFromDiscover(int index) const;

    // Appends a window for the configuration, with a drawing controller for service type "midJourney" and a
    // chat-completion controller for any other, and selects it. Appends even when the configuration has a window.
    ChatWindow *addChatWindow(const std::shared_ptr<AIControllerConfig> &config);
    // Shows the first window of the configuration, opening one when it has none.
    void selectWindow(const std::shared_ptr<AIControllerConfig> &config);
    // The same for the chat list's configuration with this unique key (nothing when it is not listed).
    Q_INVOKABLE void selectWindowByKey(const QString &uniqueKey);
    // Closes the window at `index`; a shown window at or after it gives way to the last window (-1: none left).
    Q_INVOKABLE void removeWindowAt(int index);
    // "Config" or "Editor": flips panelOpen; on compact layouts "Config" also pushes the configuration editor of
    // the shown window and "Editor" flips editorOpen.
    Q_INVOKABLE void togglePanel(const QString &tabName);

    // Closes every window and puts the fields back to their start values; the start step runs again at the next
    // registration. Used at sign-out, so nothing of one user's chats reaches the next.
    void reset();

Q_SIGNALS:
    void currentIndexChanged();
    void panelOpenChanged();
    void editorOpenChanged();
    void currentWindowChanged();
    // Compact layouts: show the window at `index` as a page of its own.
    void pushChatWindow(int index);
    // Compact layouts: show the configuration editor page for the window at `index` (its configuration and
    // controller).
    void pushEditConfigPage(int index);

private:
    void setCurrentIndex(int index);
    // Drops a window taken out of the list: its recording ends now, the objects go from the event loop.
    static void dispose(ChatWindow *window);

    // Makes ChatHistoryService close this controller's windows of deleted configurations.
    void installWindowCloser();
    // The controller whose window closer ChatHistoryService holds.
    static WindowController *s_closerOwner;

    ChatWindowListModel m_windows;
    int m_currentIndex = 0;
    bool m_panelOpen = false;
    bool m_editorOpen = false;
    bool m_started = false;
};

} // namespace talvora
