/*
 * Keeps the signed-in user's chat configurations in a list model and mirrors them to that user's
 * storage box as one JSON array. ConfigListModel holds shared configurations in display order and
 * turns each change into the matching model signals. ChatHistoryService fills it once per box in
 * init(), either from the stored array or from the pinned presets. It writes the whole array back
 * after each new insert, each delete, and each load that had to drop entries. A stored array that
 * cannot be fully read is copied under its own key before any save overwrites it, and re-sorting
 * by last message time is not saved by itself.
 */
#include "chathistoryservice.h"

#include "appcoreservice.h"
#include "i18n/apptranslations.h"
#include "locator.h"
#include "notificationservice.h"
#include "storage/storagebox.h"
#include "time/timesource.h"

#include <QLoggingCategory>
#include <QPointer>

#include <algorithm>

namespace talvora {

namespace {

Q_LOGGING_CATEGORY(lcChatHistory, "talvora.chathistory")

ChatHistoryService::WindowCloser &windowCloser()
{
    // One closer shared by every ChatHistoryService; setWindowCloser replaces it and deleteConfig
    // reads it.
    static ChatHistoryService::WindowCloser closer;
    return closer;
}

QString qs(const std::string &text) { return QString::fromStdString(text); }

// Serialises the configurations in list order; an empty list gives an empty JSON array, which
// loadStoredList reads back as a first launch.
Json listJson(const ConfigListModel::Configs &configs)
{
    Json list = Json::array();
    for (const auto &config : configs)
        list.push_back(config->toJson());
    return list;
}

// In this file it only feeds log lines: the title, a space and the stamp, e.g. "Chat 42" for title
// "Chat" and time 42.
QString configLine(const AIControllerConfig &config)
{
    return config.defaultTitle + QLatin1Char(' ') + QString::number(config.lastMessageTime);
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------------
// ConfigListModel

ConfigListModel::ConfigListModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

// A flat list: only the invisible root has children, so any valid parent reports none.
int ConfigListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : count(); }

QVariant ConfigListModel::data(const QModelIndex &index, int role) const
{
    // Rows outside 0..count()-1 and unknown roles give an invalid QVariant.
    if (!index.isValid() || index.row() < 0 || index.row() >= count())
        return {};
    const AIControllerConfig &config = *m_configs[size_t(index.row())];
    switch (role) {
    case DefaultTitleRole:
    case Qt::DisplayRole:
        return config.defaultTitle;
    case DescribeRole:
        return config.describe;
    case EmojiIconRole:
        return config.emojiIcon;
    case UniqueKeyRole:
        return config.uniqueKey();
    case ServiceTypeRole:
        return config.serviceType;
    case LastMessageTimeRole:
        return config.lastMessageTime;
    case IsPinnedRole:
        return config.isPinned();
    default:
        return {};
    }
}

QHash<int, QByteArray> ConfigListModel::roleNames() const
{
    return {
        {DefaultTitleRole, "defaultTitle"},   {DescribeRole, "describe"},
        {EmojiIconRole, "emojiIcon"},         {UniqueKeyRole, "uniqueKey"},
        {ServiceTypeRole, "serviceType"},     {LastMessageTimeRole, "lastMessageTime"},
        {IsPinnedRole, "isPinned"},
    };
}

std::shared_ptr<AIControllerConfig> ConfigListModel::at(int row) const
{
    return row >= 0 && row < count() ? m_configs[size_t(row)] : nullptr;
}

int ConfigListModel::indexOfKey(const QString &uniqueKey) const
{
    // Linear scan in list order; with duplicate keys the first match wins, and removeKey follows
    // the same rule.
    for (size_t i = 0; i < m_configs.size(); ++i) {
        if (m_configs[i]->uniqueKey() == uniqueKey)
            return int(i);
    }
    return -1;
}

int ConfigListModel::leadingPinnedCount() const
{
    int n = 0;
    // Counts only the unbroken run at the start: pinned, pinned, unpinned, pinned gives 2.
    while (n < count() && m_configs[size_t(n)]->isPinned())
        ++n;
    return n;
}

void ConfigListModel::append(std::shared_ptr<AIControllerConfig> config) { insert(count(), std::move(config)); }

void ConfigListModel::insert(int row, std::shared_ptr<AIControllerConfig> config)
{
    // Out-of-range rows are pulled to the ends: row 10 in a list of 3 inserts at 3, row -1 at 0.
    row = std::clamp(row, 0, count());
    beginInsertRows(QModelIndex(), row, row);
    m_configs.insert(m_configs.begin() + row, std::move(config));
    endInsertRows();
    Q_EMIT countChanged();
}

bool ConfigListModel::removeKey(const QString &uniqueKey)
{
    const int row = indexOfKey(uniqueKey);
    if (row < 0)
        return false;
    beginRemoveRows(QModelIndex(), row, row);
    // The element may be the last owner of the configuration: take it out of the vector before it goes.
    auto removed = std::move(m_configs[size_t(row)]);
    m_configs.erase(m_configs.begin() + row);
    endRemoveRows();
    Q_EMIT countChanged();
    return true;
}

void ConfigListModel::clear()
{
    if (m_configs.empty())
        return;
    beginResetModel();
    // The old elements are swapped out and released only when this function returns, after
    // endResetModel has told views the list is empty.
    Configs old;
    old.swap(m_configs);
    endResetModel();
    Q_EMIT countChanged();
}

void ConfigListModel::sortByLastMessageTime(const std::function<void(const AIControllerConfig &second)> &onCompare)
{
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // A copy of the old order, needed below to find which configuration each persistent index
    // pointed at.
    const Configs before = m_configs;
    // Descending by lastMessageTime, e.g. 5, 9a, 9b, 2 becomes 9a, 9b, 5, 2; stable_sort keeps
    // equal stamps in their former order.
    std::stable_sort(m_configs.begin(), m_configs.end(),
                     [&onCompare](const std::shared_ptr<AIControllerConfig> &a,
                                  const std::shared_ptr<AIControllerConfig> &b) {
                         // The callback sees only the second operand of each comparison and has no
                         // say in the order.
                         if (onCompare)
                             onCompare(*b);
                         return a->lastMessageTime > b->lastMessageTime;
                     });
    // Persistent indexes (a view's current item) follow their configuration to its new row.
    const QModelIndexList persistent = persistentIndexList();
    QModelIndexList moved;
    moved.reserve(persistent.size());
    for (const QModelIndex &old : persistent) {
        const auto &config = before[size_t(old.row())];
        // Matched by pointer identity, so each index follows its own object even when two
        // configurations have equal fields.
        const auto it = std::find(m_configs.begin(), m_configs.end(), config);
        moved.append(index(int(it - m_configs.begin()), old.column()));
    }
    changePersistentIndexList(persistent, moved);
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void ConfigListModel::rowChanged(int row)
{
    if (row < 0 || row >= count())
        return;
    const QModelIndex at = index(row);
    Q_EMIT dataChanged(at, at);
}

void ConfigListModel::allRowsChanged()
{
    if (m_configs.empty())
        return;
    // One signal spans the first to the last row; for an empty list nothing is emitted, since
    // index(0) would be invalid.
    Q_EMIT dataChanged(index(0), index(count() - 1));
}

// ---------------------------------------------------------------------------------------------------------------------
// ChatHistoryService

ChatHistoryService::ChatHistoryService(QObject *parent)
    : QObject(parent)
{
}

ChatHistoryService::~ChatHistoryService() = default;

void ChatHistoryService::setWindowCloser(WindowCloser closer) { windowCloser() = std::move(closer); }

void ChatHistoryService::init()
{
    // The box is looked up on each call, so calling init() again after another user signs in
    // switches the list to that user's box.
    const std::shared_ptr<StorageBox> box = ServiceLocator::instance().find<AppCoreService>()->userBox();
    if (!box) {
        qCWarning(lcChatHistory).noquote() << "ChatHistoryService init: no user box is open; nothing loaded";
        return;
    }
    // The same box object (shared_ptr equality) means the list in memory is current and is neither
    // reloaded nor saved.
    if (box == m_box) {
        qCInfo(lcChatHistory).noquote() << "ChatHistoryService init: the list of this box is loaded already";
    } else {
        // Another user's box: nothing of the previous one stays in the list or is written into the new box.
        m_configList.clear();
        m_box = box;
        // An absent key is a first launch; a present key, even one holding an empty array, goes
        // through loadStoredList.
        const std::optional<std::string> text = box->get(storageKey);
        if (text)
            loadStoredList(*text);
        else
            firstLaunchInit();
    }
    qCInfo(lcChatHistory).noquote() << "::: ChatHistoryService init: " + QString::number(m_configList.count()) +
                                           QLatin1Char(' ') + qs(listJson(configs()).dump());
}

void ChatHistoryService::loadStoredList(const std::string &text)
{
    // With exceptions turned off, nlohmann::json returns a discarded value on a syntax error
    // instead of throwing.
    const Json stored = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (stored.is_discarded() || !stored.is_array()) {
        qCWarning(lcChatHistory).noquote()
            << QStringLiteral("ChatHistoryService init: the stored list is not a JSON array (%1)")
                   .arg(stored.is_discarded() ? QStringLiteral("unparsable text")
                                              : QString::fromLatin1(stored.type_name()));
        // Kept aside before firstLaunchInit, whose save overwrites storageKey; in the other order
        // the unreadable text would be lost.
        keepUnreadableAside(text);
        // Nothing of it is readable: start as a first launch does, now that the stored text is safe.
        firstLaunchInit();
        return;
    }
    // An empty array carries nothing worth keeping aside, so it is treated as a first launch
    // directly.
    if (stored.empty()) {
        firstLaunchInit();
        return;
    }

    qCInfo(lcChatHistory).noquote() << "::: configList length: " + QString::number(stored.size());
    bool someUnreadable = false;
    for (const Json &element : stored) {
        qCInfo(lcChatHistory).noquote() << "::: configList element: " + qs(element.dump());
        // Each element converts on its own, so a bad element costs only itself: three elements
        // with the middle one bad load two.
        ConfigConversion converted = AIControllerConfig::fromJson(element);
        if (!converted) {
            qCWarning(lcChatHistory).noquote() << "ChatHistoryService init: unreadable element skipped: " +
                                                      converted.error;
            someUnreadable = true;
            continue;
        }
        m_configList.append(std::move(converted.config));
    }
    if (!someUnreadable)
        return;
    // The whole original text, readable parts included, is kept aside so the skipped elements can
    // still be recovered.
    keepUnreadableAside(text);
    // When no element was readable the list is empty and is filled from the presets instead, which
    // also saves.
    if (m_configList.count() == 0)
        firstLaunchInit();
    else
        startSave();   // the readable entries replace the stored text, which is safe under its own key now
}

void ChatHistoryService::keepUnreadableAside(const std::string &text)
{
    // The toast is skipped when no NotificationService is registered; the text is still kept
    // aside.
    if (auto *notifications = ServiceLocator::instance().tryFind<NotificationService>())
        notifications->showError(translate(QStringLiteral("Some stored chats could not be read.")));

    const std::string prefix = unreadablePrefix;
    // Loading the same bad text again finds its earlier copy by prefix and content and writes
    // nothing new.
    for (const std::string &key : m_box->keys()) {
        if (key.starts_with(prefix) && m_box->get(key) == text) {
            qCWarning(lcChatHistory).noquote() << "ChatHistoryService: the unreadable stored list is kept under " +
                                                      qs(key) + " already";
            return;
        }
    }
    // The key is the prefix plus the current microsecond stamp T; if that key exists, T-2, T-3 and
    // so on are tried until one is free.
    const std::string base = prefix + std::to_string(timeSource().nowMicrosSinceEpoch());
    std::string key = base;
    for (int n = 2; m_box->contains(key); ++n)
        key = base + "-" + std::to_string(n);
    m_box->put(key, text);
    qCWarning(lcChatHistory).noquote() << "ChatHistoryService: the unreadable stored list is kept under " + qs(key);
}

void ChatHistoryService::firstLaunchInit()
{
    // Presets are appended to whatever the list holds; init's paths reach here with the list
    // empty.
    const Json &pins = ServiceLocator::instance().find<AppCoreService>()->defaultPinList();
    qCInfo(lcChatHistory).noquote() << "ChatHistoryService: firstLaunchInit: appService.defaultPinList:" +
                                           qs(pins.dump());
    for (const Json &row : pins) {
        ConfigConversion converted = AIControllerConfig::fromJson(row);
        // A preset that fails to convert is skipped; the list is saved even if every preset was
        // skipped, storing an empty array.
        if (!converted) {
            qCWarning(lcChatHistory).noquote() << "ChatHistoryService firstLaunchInit: pinned row skipped: " +
                                                      converted.error;
            continue;
        }
        m_configList.append(std::move(converted.config));
    }
    startSave();
}

// Starts the save coroutine and drops its task, so callers go on without waiting for the disk.
void ChatHistoryService::startSave() { saveConfigList(); }

QCoro::Task<bool> ChatHistoryService::saveConfigList()
{
    // Before init has set a box the current user box is used; once set, saves go only to m_box.
    std::shared_ptr<StorageBox> box = m_box ? m_box : ServiceLocator::instance().find<AppCoreService>()->userBox();
    if (!box) {
        qCWarning(lcChatHistory).noquote() << "saveConfigList: no user box is open; nothing written";
        co_return false;
    }
    // The config editor changes fields in place and then saves: the views show the new values from here.
    m_configList.allRowsChanged();
    // The whole list is written each time under one key, replacing the previous array.
    std::string text = listJson(configs()).dump();
    box->put(storageKey, std::move(text));
    // Only locals from here on: the service may be gone when the write completes.
    const bool written = co_await box->flushAsync();
    const std::optional<std::string> stored = box->get(storageKey);
    qCInfo(lcChatHistory).noquote() << "::: saveConfigList: " + (stored ? qs(*stored) : QStringLiteral("[]")) + "}";
    if (!written)
        qCWarning(lcChatHistory).noquote() << "saveConfigList: writing the list to the file failed";
    co_return written;
}

int ChatHistoryService::insertConfig(std::shared_ptr<AIControllerConfig> config)
{
    // A configuration whose key is listed already is neither inserted nor saved; its current row
    // is returned instead.
    if (const int existing = m_configList.indexOfKey(config->uniqueKey()); existing >= 0)
        return existing;
    // New chats go right after the leading pinned run: with 2 pinned at the top, the new one lands
    // at row 2.
    const int position = m_configList.leadingPinnedCount();
    m_configList.insert(position, std::move(config));
    startSave();
    return position;
}

void ChatHistoryService::deleteConfig(const AIControllerConfig &config)
{
    // The configuration may be the list's own element, gone once removed: keep its key.
    const QString key = config.uniqueKey();
    // The window closes before the removal, while its configuration is still listed.
    if (const WindowCloser &closeWindow = windowCloser())
        closeWindow(key);
    // The save runs even when no listed configuration had this key.
    m_configList.removeKey(key);
    startSave();
}

bool ChatHistoryService::deleteConfigByKey(const QString &uniqueKey)
{
    const int row = m_configList.indexOfKey(uniqueKey);
    if (row < 0)
        return false;
    // Held here: deleting removes the list's own element.
    const std::shared_ptr<AIControllerConfig> config = m_configList.at(row);
    deleteConfig(*config);
    return true;
}

void ChatHistoryService::updateLastMessageTime(AIControllerConfig &config)
{
    // The stamp is written into the shared object, so every holder sees it; it reaches storage
    // only with the next save.
    config.lastMessageTime = timeSource().nowMicrosSinceEpoch();
    qCInfo(lcChatHistory).noquote() << QStringLiteral("修改config时间 ") + configLine(config);
    const int row = m_configList.indexOfKey(config.uniqueKey());
    // Rows are notified only when the listed element is this very object; a different object with
    // the same key changes no row.
    if (row >= 0 && m_configList.at(row).get() == &config)
        m_configList.rowChanged(row);
    // The sort task is started and not awaited; each stamp starts its own delayed sort.
    sortConfigList();
}

QCoro::Task<void> ChatHistoryService::sortConfigList()
{
    // The service may be destroyed during the wait; the QPointer is null then and the sort is
    // skipped.
    const QPointer<ChatHistoryService> self(this);
    const std::chrono::milliseconds wait(500);
    co_await timeSource().sleep(wait);
    if (!self)
        co_return;
    self->m_configList.sortByLastMessageTime([](const AIControllerConfig &second) {
        qCDebug(lcChatHistory).noquote() << "_configList.sorting : " + configLine(second);
    });
    for (const auto &config : self->configs())
        qCInfo(lcChatHistory).noquote() << "_configList.sort: " + configLine(*config);
}

} // namespace talvora
