#include "chatfeedmodel.h"

#include <QTimer>

#include <algorithm>

namespace talvora {

namespace {

// Rows before the first conversation: the tips card and the empty separator.
constexpr int kLeadingRows = 2;

const QString kNull = QStringLiteral("null");

QString textOrNull(const ChatMessage &message, QStringView key)
{
    const auto value = message.find(key);
    return value ? *value : kNull;
}

} // namespace

ChatFeedModel::ChatFeedModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

ChatFeedModel::~ChatFeedModel() { disconnectSources(); }

void ChatFeedModel::setController(BaseAIController *controller)
{
    if (m_controller == controller)
        return;
    resetTo(controller);
}

void ChatFeedModel::resetTo(BaseAIController *controller)
{
    beginResetModel();
    disconnectSources();
    m_controller = controller;
    m_historyStarts.clear();
    m_currentStart = 0;
    m_currentCount = 0;
    if (m_controller) {
        // The read seeds an empty conversation with the configuration's prompt; before connecting, so the seed is
        // part of this reset.
        m_controller->messages();
        layoutHistory();
        m_currentCount = m_controller->conversation().size();
        connectSources();
    }
    endResetModel();
    Q_EMIT controllerChanged();
    afterChange(true);
}

void ChatFeedModel::connectSources()
{
    BaseAIController *controller = m_controller;
    HistoryListModel *history = controller->history();
    // The conversation's model object (what `messages` yields, without seeding).
    auto *messages = const_cast<MessageListModel *>(&controller->conversation());

    m_connections.push_back(connect(history, &QAbstractItemModel::rowsInserted, this,
                                    [this](const QModelIndex &, int first, int last) { onHistoryInserted(first, last); }));
    m_connections.push_back(connect(history, &QAbstractItemModel::rowsRemoved, this, [this] {
        // The history never removes single conversations; should it, start over.
        onHistoryAboutToBeReset();
        onHistoryReset();
    }));
    m_connections.push_back(
        connect(history, &QAbstractItemModel::modelAboutToBeReset, this, &ChatFeedModel::onHistoryAboutToBeReset));
    m_connections.push_back(connect(history, &QAbstractItemModel::modelReset, this, &ChatFeedModel::onHistoryReset));

    m_connections.push_back(connect(messages, &QAbstractItemModel::rowsAboutToBeInserted, this,
                                    [this](const QModelIndex &, int first, int last) {
                                        onMessagesAboutToBeInserted(first, last);
                                    }));
    m_connections.push_back(
        connect(messages, &QAbstractItemModel::rowsInserted, this, &ChatFeedModel::onMessagesInserted));
    m_connections.push_back(connect(messages, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                                    [this](const QModelIndex &, int first, int last) {
                                        onMessagesAboutToBeRemoved(first, last);
                                    }));
    m_connections.push_back(connect(messages, &QAbstractItemModel::rowsRemoved, this, &ChatFeedModel::onMessagesRemoved));
    m_connections.push_back(
        connect(messages, &QAbstractItemModel::dataChanged, this, &ChatFeedModel::onMessagesDataChanged));
    m_connections.push_back(
        connect(messages, &QAbstractItemModel::modelAboutToBeReset, this, &ChatFeedModel::onMessagesAboutToBeReset));
    m_connections.push_back(connect(messages, &QAbstractItemModel::modelReset, this, &ChatFeedModel::onMessagesReset));

    m_connections.push_back(
        connect(controller, &BaseAIController::messagesChanged, this, &ChatFeedModel::onArchived));
    m_connections.push_back(connect(controller, &BaseAIController::configChanged, this, [this] {
        const QModelIndex tips = index(0);
        Q_EMIT dataChanged(tips, tips, {TipsRole});
        Q_EMIT contentChanged();
    }));
    // (The pointer is already cleared when the controller is destroyed.)
    m_connections.push_back(connect(controller, &QObject::destroyed, this, [this] { resetTo(nullptr); }));
}

void ChatFeedModel::disconnectSources()
{
    for (const auto &connection : m_connections)
        disconnect(connection);
    m_connections.clear();
}

void ChatFeedModel::afterChange(bool countChanged)
{
    if (countChanged)
        Q_EMIT this->countChanged();
    Q_EMIT contentChanged();
}

void ChatFeedModel::layoutHistory()
{
    m_historyStarts.clear();
    int row = kLeadingRows;
    if (m_controller) {
        const auto &conversations = m_controller->history()->conversations();
        m_historyStarts.reserve(conversations.size());
        for (const auto &conversation : conversations) {
            m_historyStarts.push_back(row);
            row += int(conversation.size()) + 1; // its messages and the rule after them
        }
    }
    m_currentStart = row;
}

int ChatFeedModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid() || !m_controller)
        return 0;
    return m_currentStart + m_currentCount;
}

bool ChatFeedModel::messageAt(int row, MessageRef &ref) const
{
    if (row >= m_currentStart) {
        ref = {-1, row - m_currentStart};
        return ref.index < m_currentCount;
    }
    if (row < kLeadingRows || m_historyStarts.empty())
        return false;
    // The last conversation starting at or before the row.
    const auto it = std::upper_bound(m_historyStarts.begin(), m_historyStarts.end(), row);
    const int conversation = int(it - m_historyStarts.begin()) - 1;
    const int index = row - m_historyStarts[size_t(conversation)];
    if (index >= int(m_controller->history()->at(conversation).size()))
        return false; // the rule after the conversation
    ref = {conversation, index};
    return true;
}

const ChatMessage *ChatFeedModel::messageFor(const MessageRef &ref) const
{
    if (ref.conversation >= 0) {
        const Conversation &conversation = m_controller->history()->at(ref.conversation);
        return ref.index < int(conversation.size()) ? &conversation[size_t(ref.index)] : nullptr;
    }
    const MessageListModel &messages = m_controller->conversation();
    return ref.index < messages.size() ? &messages.at(ref.index) : nullptr;
}

QVariant ChatFeedModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || !m_controller || index.row() < 0 || index.row() >= rowCount())
        return {};
    const int row = index.row();
    MessageRef ref;
    const bool isMessage = messageAt(row, ref);
    if (role == KindRole)
        return isMessage ? QStringLiteral("message") : row == 0 ? QStringLiteral("tips") : QStringLiteral("separator");
    const ChatMessage *message = isMessage ? messageFor(ref) : nullptr;
    if (!message) {
        // The tips card and the separators: every message role has its empty value, so that delegates can bind
        // them all.
        switch (role) {
        case RuleRole:
            return row > 1;
        case TipsRole:
            return row == 0 ? m_controller->tips() : QString();
        case RoleRole:
        case ContentRole:
        case HideRole:
            return QString();
        case IsAssistantRole:
            return false;
        case ConversationRole:
        case MessageIndexRole:
            return -1;
        default:
            return {};
        }
    }
    switch (role) {
    case RoleRole:
        return textOrNull(*message, ChatMessage::kRole);
    case ContentRole:
        return textOrNull(*message, ChatMessage::kContent);
    case HideRole:
        return textOrNull(*message, ChatMessage::kHide);
    case MsgStateRole: {
        const auto value = message->find(ChatMessage::kMsgState);
        return value ? QVariant(*value) : QVariant();
    }
    case ErrMsgRole: {
        const auto value = message->find(ChatMessage::kErrMsg);
        return value ? QVariant(*value) : QVariant();
    }
    case IsAssistantRole:
        return message->find(ChatMessage::kRole) == ChatMessage::kAssistant;
    case ConversationRole:
        return ref.conversation;
    case MessageIndexRole:
        return ref.index;
    case RuleRole:
        return false;
    case TipsRole:
        return QString();
    default:
        return {};
    }
}

QHash<int, QByteArray> ChatFeedModel::roleNames() const
{
    return {
        {KindRole, "kind"},
        {RuleRole, "rule"},
        {TipsRole, "tips"},
        {RoleRole, "role"},
        {ContentRole, "content"},
        {HideRole, "hide"},
        {MsgStateRole, "msgState"},
        {ErrMsgRole, "errMsg"},
        {IsAssistantRole, "isAssistant"},
        {ConversationRole, "conversation"},
        {MessageIndexRole, "messageIndex"},
    };
}

void ChatFeedModel::onHistoryInserted(int first, int last)
{
    // Archived conversations are appended in front of the current conversation (they can only come at the end of
    // the history); their messages and rules become rows there.
    const auto &conversations = m_controller->history()->conversations();
    int rows = 0;
    for (int i = first; i <= last; ++i)
        rows += int(conversations[size_t(i)].size()) + 1;
    const int at = first < int(m_historyStarts.size()) ? m_historyStarts[size_t(first)] : m_currentStart;
    beginInsertRows(QModelIndex(), at, at + rows - 1);
    layoutHistory();
    endInsertRows();
    afterChange(true);
}

void ChatFeedModel::onHistoryAboutToBeReset() { beginResetModel(); }

void ChatFeedModel::onHistoryReset()
{
    layoutHistory();
    m_currentCount = m_controller->conversation().size();
    endResetModel();
    afterChange(true);
}

void ChatFeedModel::onMessagesAboutToBeInserted(int first, int last)
{
    beginInsertRows(QModelIndex(), m_currentStart + first, m_currentStart + last);
    m_pendingCurrentCount = m_currentCount + (last - first + 1);
}

void ChatFeedModel::onMessagesInserted()
{
    m_currentCount = m_pendingCurrentCount;
    endInsertRows();
    afterChange(true);
}

void ChatFeedModel::onMessagesAboutToBeRemoved(int first, int last)
{
    beginRemoveRows(QModelIndex(), m_currentStart + first, m_currentStart + last);
    m_pendingCurrentCount = m_currentCount - (last - first + 1);
}

void ChatFeedModel::onMessagesRemoved()
{
    m_currentCount = m_pendingCurrentCount;
    endRemoveRows();
    afterChange(true);
}

void ChatFeedModel::onMessagesDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight)
{
    const int first = m_currentStart + topLeft.row();
    const int last = m_currentStart + bottomRight.row();
    Q_EMIT dataChanged(index(first), index(last),
                       {RoleRole, ContentRole, HideRole, MsgStateRole, ErrMsgRole, IsAssistantRole});
    Q_EMIT contentChanged();
}

void ChatFeedModel::onMessagesAboutToBeReset()
{
    // The current conversation is replaced as a whole: its rows go, the new ones come when the reset is done.
    m_resettingMessages = m_currentCount > 0;
    if (m_resettingMessages)
        beginRemoveRows(QModelIndex(), m_currentStart, m_currentStart + m_currentCount - 1);
}

void ChatFeedModel::onMessagesReset()
{
    if (m_resettingMessages) {
        m_currentCount = 0;
        endRemoveRows();
        m_resettingMessages = false;
    }
    const int count = m_controller->conversation().size();
    if (count > 0) {
        beginInsertRows(QModelIndex(), m_currentStart, m_currentStart + count - 1);
        m_currentCount = count;
        endInsertRows();
    }
    afterChange(true);
}

void ChatFeedModel::onArchived()
{
    // The conversation was emptied (its rows are gone already); reading it seeds the prompt again, and the seeded
    // message arrives as an insert.
    m_controller->messages();
    Q_EMIT contentChanged();
}

NextFrame::NextFrame(QObject *parent)
    : QObject(parent)
{
}

NextFrame::~NextFrame() { disconnect(m_connection); }

void NextFrame::setWindow(QQuickWindow *window)
{
    if (m_window == window)
        return;
    disconnect(m_connection);
    m_window = window;
    Q_EMIT windowChanged();
    if (m_pending) {
        m_pending = false;
        request();
    }
}

void NextFrame::request()
{
    if (m_pending)
        return;
    m_pending = true;
    Q_EMIT pendingChanged();
    if (!m_window) {
        QTimer::singleShot(0, this, &NextFrame::fire);
        return;
    }
    // frameSwapped comes from the render thread: queued to this object's thread.
    m_connection = connect(m_window, &QQuickWindow::frameSwapped, this, &NextFrame::fire, Qt::QueuedConnection);
    m_window->update();
}

void NextFrame::fire()
{
    if (!m_pending)
        return;
    disconnect(m_connection);
    m_pending = false;
    Q_EMIT pendingChanged();
    Q_EMIT frameDrawn();
}

} // namespace talvora
