/*
 * Holds the open chat windows and decides which one is shown. A ChatWindow owns one AI controller
 * as a Qt child. ChatWindowListModel owns the windows as children and brackets every change with
 * the model's insert, remove or reset calls. WindowController keeps the current index and the two
 * panel flags, and tracks in the static s_closerOwner which instance holds ChatHistoryService's
 * window closer. registerWindowController finds or creates the instance and runs onStart once;
 * reset clears m_started, so the next registration runs onStart again for the next user.
 */
#include "windowcontroller.h"

#include "appcoreservice.h"
#include "chat/gptsingleaicontroller.h"
#include "chat/mjsingleaicontroller.h"
#include "chathistoryservice.h"
#include "jsonvariant.h"
#include "locator.h"
#include "platform.h"

#include <QLoggingCategory>

namespace talvora {

namespace {

Q_LOGGING_CATEGORY(lcWindows, "talvora.windows")

ChatHistoryService *chatHistory() { return ServiceLocator::instance().tryFind<ChatHistoryService>(); }

} // namespace

// ---------------------------------------------------------------------------------------------------------------------
// ChatWindow

ChatWindow::ChatWindow(std::unique_ptr<BaseAIController> controller, QObject *parent)
    : QObject(parent)
    , m_controller(controller.release())
    , m_key(m_controller->configUniqueKey())
{
    // The controller now has a Qt parent, so it is deleted together with the window; the key was
    // read once in the initializer list, which keeps the key property constant.
    m_controller->setParent(this);
    // Forwarding the controller's signal lets the title property notify the views.
    connect(m_controller, &BaseAIController::titleChanged, this, &ChatWindow::titleChanged);
}

ChatWindow::~ChatWindow() = default;

QString ChatWindow::title() const { return m_controller->title(); }

// ---------------------------------------------------------------------------------------------------------------------
// ChatWindowListModel

ChatWindowListModel::ChatWindowListModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

// Nothing is deleted here by hand: the windows are QObject children of the list, so the base
// destructor deletes them.
ChatWindowListModel::~ChatWindowListModel() = default; // the windows go as children

// The list is flat, so a valid parent index has no rows.
int ChatWindowListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : count(); }

QVariant ChatWindowListModel::data(const QModelIndex &index, int role) const
{
    // get() checks the range, so a row past the end yields null and then an empty variant.
    ChatWindow *window = index.isValid() ? get(index.row()) : nullptr;
    if (!window)
        return {};
    switch (role) {
    case ChatWindowRole:
        return QVariant::fromValue(window);
    case AIControllerRole:
        return QVariant::fromValue(window->aiController());
    // KeyRole and DisplayRole both yield the configuration's key.
    case KeyRole:
    case Qt::DisplayRole:
        return window->key();
    default:
        return {};
    }
}

QHash<int, QByteArray> ChatWindowListModel::roleNames() const
{
    // This hash replaces the base class's names, so QML sees only these three role names.
    return {{ChatWindowRole, "chatWindow"}, {AIControllerRole, "aiController"}, {KeyRole, "key"}};
}

ChatWindow *ChatWindowListModel::get(int index) const
{
    // The index is cast to size_t only after it has been checked against both ends.
    return index >= 0 && index < count() ? m_windows[size_t(index)] : nullptr;
}

int ChatWindowListModel::indexOfKey(const QString &uniqueKey) const
{
    // A linear scan in which the first match wins; one key can have several windows, because
    // addChatWindow appends without checking.
    for (size_t i = 0; i < m_windows.size(); ++i) {
        if (m_windows[i]->key() == uniqueKey)
            return int(i);
    }
    return -1;
}

void ChatWindowListModel::append(std::unique_ptr<ChatWindow> window)
{
    // The row is taken before the push so that the insert bracket names exactly the new row.
    const int row = count();
    // The list takes ownership before the window is seen by any view.
    window->setParent(this);
    beginInsertRows(QModelIndex(), row, row);
    m_windows.push_back(window.release());
    endInsertRows();
    Q_EMIT countChanged();
}

ChatWindow *ChatWindowListModel::takeAt(int index)
{
    if (index < 0 || index >= count())
        return nullptr;
    beginRemoveRows(QModelIndex(), index, index);
    ChatWindow *window = m_windows[size_t(index)];
    // The window leaves the vector but stays a child of the list until the caller deletes it.
    m_windows.erase(m_windows.begin() + index);
    endRemoveRows();
    Q_EMIT countChanged();
    return window;
}

std::vector<ChatWindow *> ChatWindowListModel::takeAll()
{
    std::vector<ChatWindow *> windows;
    // An empty list returns without a model reset or a countChanged signal.
    if (m_windows.empty())
        return windows;
    beginResetModel();
    // The swap empties m_windows inside the reset bracket; the windows stay children of the list.
    windows.swap(m_windows);
    endResetModel();
    Q_EMIT countChanged();
    return windows;
}

// ---------------------------------------------------------------------------------------------------------------------
// WindowController

WindowController *WindowController::s_closerOwner = nullptr;

WindowController::WindowController(QObject *parent)
    : QObject(parent)
    , m_windows(this)
{
    // Each new instance takes over the closer hook, so the most recently built controller owns it.
    installWindowCloser();
    // A change of count can change which window sits at currentIndex even when the index stays the
    // same, so every count change also reports the current window.
    connect(&m_windows, &ChatWindowListModel::countChanged, this, &WindowController::currentWindowChanged);
}

WindowController::~WindowController()
{
    // Only the controller whose hook is installed takes it away, and hands it back to the registered controller
    // when there is another one.
    if (s_closerOwner == this) {
        // The hook is cleared first so that ChatHistoryService never calls into this destroyed
        // object.
        ChatHistoryService::setWindowCloser({});
        s_closerOwner = nullptr;
        // The registered instance, if it is not this one, gets the hook back.
        WindowController *registered = ServiceLocator::instance().tryFind<WindowController>();
        if (registered && registered != this)
            registered->installWindowCloser();
    }
    // The windows go with the controller (as children of the list), each ending its recording first.
    for (ChatWindow *window : m_windows.takeAll())
        window->aiController()->close();
}

void WindowController::installWindowCloser()
{
    // Deleting a configuration closes its window.
    ChatHistoryService::setWindowCloser([this](const QString &uniqueKey) {
        // The key is looked up when the hook is called, and only the first window with that key is
        // closed.
        const int index = m_windows.indexOfKey(uniqueKey);
        if (index >= 0)
            removeWindowAt(index);
    });
    // This record lets the destructor know whether it must remove the hook.
    s_closerOwner = this;
}

WindowController *WindowController::registerWindowController()
{
    // The registered instance when there is one: a second instance would only be made to be thrown away.
    WindowController *controller = ServiceLocator::instance().tryFind<WindowController>();
    // When no instance is registered, put hands ownership of the new one to the locator and
    // returns it.
    if (!controller)
        controller = ServiceLocator::instance().put(std::make_unique<WindowController>());
    // m_started is false for a new instance and again after reset().
    if (!controller->m_started)
        controller->onStart(); // the registered instance after a sign-out: its start step runs for the new user
    return controller;
}

void WindowController::onStart()
{
    m_started = true;
    // Compact layouts open no window at start; the screens push one when the user picks it.
    if (!isCompactLayout())
        openFirstConfig();
}

void WindowController::openFirstConfig()
{
    const ChatHistoryService *history = chatHistory();
    // Without a registered chat list, or with an empty one, nothing opens.
    if (!history || history->configs().empty())
        return;
    // addChatWindow also selects the new window.
    addChatWindow(history->configs().front());
}

void WindowController::setPanelOpen(bool open)
{
    if (m_panelOpen == open)
        return;
    m_panelOpen = open;
    Q_EMIT panelOpenChanged();
}

void WindowController::setEditorOpen(bool open)
{
    if (m_editorOpen == open)
        return;
    m_editorOpen = open;
    Q_EMIT editorOpenChanged();
}

void WindowController::setCurrentIndex(int index)
{
    // Each of the three setters emits only on a real change.
    if (m_currentIndex == index)
        return;
    m_currentIndex = index;
    Q_EMIT currentIndexChanged();
    // The current window depends on the index, so both signals go out.
    Q_EMIT currentWindowChanged();
}

namespace {

// Row `index` of one of AppCoreService's preset lists, as the server sent it.
std::optional<Json> presetRow(const Json &(AppCoreService::*list)() const, int index)
{
    const AppCoreService *appCore = ServiceLocator::instance().tryFind<AppCoreService>();
    if (!appCore)
        return std::nullopt;
    // The member pointer chooses which of AppCoreService's lists is read.
    const Json &rows = (appCore->*list)();
    // The negative check comes before the cast to size_t, so -1 cannot wrap into a huge index.
    if (!rows.is_array() || index < 0 || std::size_t(index) >= rows.size())
        return std::nullopt;
    return rows[std::size_t(index)];
}

} // namespace

bool WindowController::createChatFromPreset(int index)
{
    const std::optional<Json> row = presetRow(&AppCoreService::popularList, index);
    // The short-circuit calls createChat only when the row exists; the Json is passed on directly,
    // so its number types stay as the server sent them.
    return row && createChat(row);
}

bool WindowController::createChatFromDiscover(int index)
{
    const std::optional<Json> row = presetRow(&AppCoreService::discoverList, index);
    return row && createChat(row);
}

bool WindowController::canCreateChatFromDiscover(int index) const
{
    const std::optional<Json> row = presetRow(&AppCoreService::discoverList, index);
    // These are createChat's checks without the insert; a row that passes could still yield false
    // if insertConfig's entry comes back null.
    return row && AIControllerConfig::fromJson(*row) && chatHistory();
}

bool WindowController::createChat(const QVariant &map)
{
    // An invalid or null variant takes the template path.
    if (!map.isValid() || map.isNull())
        return createChat(std::optional<Json>());
    return createChat(std::optional<Json>(variantToJson(map)));
}

bool WindowController::createChat(const std::optional<Json> &map)
{
    // Without a map and without AppCoreService, the empty object goes to fromJson.
    Json row = Json::object();
    if (map) {
        row = *map;
    } else if (const auto *core = ServiceLocator::instance().tryFind<AppCoreService>()) {
        row = core->templateConfig(); // the template row with a null "uniqueKey", or an empty map
    }
    ConfigConversion converted = AIControllerConfig::fromJson(row);
    // A row that fails conversion returns false before anything is inserted.
    if (!converted) {
        qCWarning(lcWindows).noquote() << "createChat: not a configuration: " + converted.error;
        return false;
    }
    ChatHistoryService *history = chatHistory();
    if (!history) {
        qCWarning(lcWindows).noquote() << "createChat: no chat list is registered";
        return false;
    }
    // The window gets the chat list's entry at the returned position.
    const int position = history->insertConfig(converted.config);
    const std::shared_ptr<AIControllerConfig> config = history->configList()->at(position);
    if (!config)
        return false;
    // A preset with a fixed key may be open already: show that window rather than a second one recording the same
    // conversation.
    if (m_windows.indexOfKey(config->uniqueKey()) >= 0)
        selectWindow(config);
    else
        addChatWindow(config);
    // Reaches true both when a window is opened and when an existing one is selected.
    return true;
}

ChatWindow *WindowController::addChatWindow(const std::shared_ptr<AIControllerConfig> &config)
{
    if (!config)
        return nullptr;
    std::unique_ptr<BaseAIController> controller;
    // The match is exact and case-sensitive; every other service type gets the chat-completion
    // controller.
    if (config->serviceType == QLatin1String("midJourney"))
        controller = std::make_unique<MJSingleAIController>(config);
    else
        controller = std::make_unique<GPTSingleAIController>(config);
    // The window takes over the controller; the list then takes over the window.
    auto window = std::make_unique<ChatWindow>(std::move(controller));
    ChatWindow *added = window.get();
    m_windows.append(std::move(window));
    // selectWindow selects the first window with this key: when key K already sits at row 0 and
    // the new window is appended at row 2, row 0 becomes current.
    selectWindow(config);
    return added;
}

void WindowController::selectWindow(const std::shared_ptr<AIControllerConfig> &config)
{
    if (!config)
        return;
    const int index = m_windows.indexOfKey(config->uniqueKey());
    // With no window yet, addChatWindow appends one and calls back here; that call finds the
    // window, so the recursion stops after one level.
    if (index < 0) {
        addChatWindow(config);
        return;
    }
    if (index != m_currentIndex)
        setCurrentIndex(index);
    // The push goes out even when the index did not change, so picking the shown window again on a
    // compact layout pushes its page again.
    if (isCompactLayout())
        Q_EMIT pushChatWindow(m_currentIndex);
}

void WindowController::selectWindowByKey(const QString &uniqueKey)
{
    ChatHistoryService *history = chatHistory();
    if (!history)
        return;
    // The key is looked up in the chat list, not among the windows; a key that is not listed does
    // nothing.
    const int row = history->configList()->indexOfKey(uniqueKey);
    if (row >= 0)
        selectWindow(history->configList()->at(row));
}

void WindowController::removeWindowAt(int index)
{
    ChatWindow *removed = m_windows.takeAt(index);
    if (!removed)
        return;
    // With four windows, current 2 and index 1 removed, three remain and current becomes 2, the
    // last one; when the last window goes, current becomes -1; a current index before the removed
    // one is kept.
    if (m_currentIndex >= index)
        setCurrentIndex(m_windows.count() - 1);
    // The controller is closed after the index has moved off the removed window.
    dispose(removed);
}

void WindowController::togglePanel(const QString &tabName)
{
    // The flag flips for any tab name and on every layout.
    setPanelOpen(!m_panelOpen);
    if (!isCompactLayout())
        return;
    // On macOS and Windows nothing more happens beyond the flip.
    if (tabName == QLatin1String("Config")) {
        if (currentWindow())
            Q_EMIT pushEditConfigPage(m_currentIndex);
    } else if (tabName == QLatin1String("Editor")) {
        setEditorOpen(!m_editorOpen);
    }
}

void WindowController::reset()
{
    // takeAll resets the model once, not once per window.
    for (ChatWindow *window : m_windows.takeAll())
        dispose(window);
    // Index 0 on an empty list makes currentWindow() null, because get() checks the range.
    setCurrentIndex(0);
    setPanelOpen(false);
    setEditorOpen(false);
    // This lets the next registerWindowController run onStart again.
    m_started = false;
}

void WindowController::dispose(ChatWindow *window)
{
    // Requests still running find the controller closed or gone and drop what comes; views holding the window
    // see it go from the event loop, not in the middle of a call of theirs.
    window->aiController()->close();
    // The window is deleted from the event loop, so a view inside a call on it is not left holding
    // a freed object.
    window->deleteLater();
}

} // namespace talvora
