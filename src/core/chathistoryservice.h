#pragma once

#include "chat/aicontrollerconfig.h"

#include <QAbstractListModel>
#include <QCoro/QCoroTask>
#include <QObject>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace talvora {

class StorageBox;

// The chat list's configurations in display order, as a list model. It owns the configurations (held by
// std::shared_ptr so the AI controllers of open windows can share the very elements).
class ConfigListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        DefaultTitleRole = Qt::UserRole + 1,
        DescribeRole,
        EmojiIconRole,
        UniqueKeyRole,
        ServiceTypeRole,
        LastMessageTimeRole,
        IsPinnedRole,
    };
    Q_ENUM(Role)

    using Configs = std::vector<std::shared_ptr<AIControllerConfig>>;

    explicit ConfigListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_configs.size()); }
    const Configs &configs() const { return m_configs; }
    std::shared_ptr<AIControllerConfig> at(int row) const;
    // Position of the first configuration with this unique key, or -1.
    Q_INVOKABLE int indexOfKey(const QString &uniqueKey) const;
    // Number of pinned configurations at the start of the list (the walk stops at the first unpinned one).
    int leadingPinnedCount() const;

    void append(std::shared_ptr<AIControllerConfig> config);
    void insert(int row, std::shared_ptr<AIControllerConfig> config);
    // Removes the first configuration with this unique key; false when there is none.
    bool removeKey(const QString &uniqueKey);
    void clear();
    // Newest last send first (stable); observers are notified once, as one layout change.
    void sortByLastMessageTime(const std::function<void(const AIControllerConfig &second)> &onCompare = {});
    // Tells views that fields of the configuration in `row` (or of every configuration) changed in place.
    void rowChanged(int row);
    void allRowsChanged();

Q_SIGNALS:
    void countChanged();

private:
    Configs m_configs;
};

// The signed-in user's chat configurations: the list the chat list shows and from which chat windows are opened,
// loaded from and written to the user's box under "windowConfigList" (a JSON array of AIControllerConfig::toJson
// objects, in list order).
class ChatHistoryService : public QObject {
    Q_OBJECT
    Q_PROPERTY(talvora::ConfigListModel *configList READ configList CONSTANT)

public:
    static constexpr const char *storageKey = "windowConfigList";
    // Prefix of the keys under which an unreadable stored list is kept aside, followed by the time it was found.
    static constexpr const char *unreadablePrefix = "windowConfigList.unreadable.";

    explicit ChatHistoryService(QObject *parent = nullptr);
    ~ChatHistoryService() override;

    ConfigListModel *configList() { return &m_configList; }
    const ConfigListModel::Configs &configs() const { return m_configList.configs(); }

    // Loads the list from the signed-in user's box (AppCoreService::userBox). Synchronous. An empty or absent list
    // is a first launch. A stored list that cannot be read is kept aside under its own key before anything writes
    // the list again; its readable entries are used and an error toast says that some chats could not be read.
    // Called again for the same box it keeps what it holds; for another box it starts over from that box.
    void init();
    // Fills the list with the server's pinned presets and saves it.
    void firstLaunchInit();
    // Writes the whole list under "windowConfigList"; completes once the write is on disk (true) or failed. Callers
    // may start it without waiting.
    QCoro::Task<bool> saveConfigList();
    // Inserts a new configuration after the leading pinned ones and saves; a configuration whose key is listed
    // already is not inserted. Yields the configuration's position in the list.
    int insertConfig(std::shared_ptr<AIControllerConfig> config);
    // Closes the configuration's open window, removes the configuration from the list and saves. The stored
    // conversation stays.
    void deleteConfig(const AIControllerConfig &config);
    // The same for the listed configuration with this unique key (the chat list's delete); false when none is listed.
    Q_INVOKABLE bool deleteConfigByKey(const QString &uniqueKey);
    // Stamps the configuration with the current time and starts a re-sort (the stamp is stored with the next save).
    void updateLastMessageTime(AIControllerConfig &config);
    // Sorts the list newest first after 500 ms. The new order is not written.
    QCoro::Task<void> sortConfigList();

    // The window controller sets this so that deleting a configuration closes its open window (the first window
    // whose configuration has the given unique key). Unset: nothing is closed.
    using WindowCloser = std::function<void(const QString &uniqueKey)>;
    static void setWindowCloser(WindowCloser closer);

private:
    void loadStoredList(const std::string &text);
    void keepUnreadableAside(const std::string &text);
    void startSave();

    ConfigListModel m_configList;
    std::shared_ptr<StorageBox> m_box;   // the box this list belongs to; saves go there only
};

} // namespace talvora
