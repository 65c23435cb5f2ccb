#include "chat/messagelistmodel.h"

#include <atomic>

namespace talvora {

QVariantMap messageToVariant(const ChatMessage &message)
{
    QVariantMap map;
    for (const auto &[key, value] : message.fields())
        map.insert(key, value);
    return map;
}

MessageListModel::MessageListModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

MessageListModel::MessageId MessageListModel::nextId()
{
    // Unique in the process, so an id kept from one conversation never names a message of another.
    static std::atomic<MessageId> last{kNoId};
    return ++last;
}

int MessageListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : size();
}

QVariant MessageListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= size())
        return {};
    const Slot &slot = m_slots[size_t(index.row())];
    switch (role) {
    case RoleRole:
        return slot.message.role();
    case Qt::DisplayRole:
    case ContentRole:
        return slot.message.content();
    case HideRole:
        return slot.message.value(ChatMessage::kHide) == QLatin1String("true");
    case MsgStateRole:
        return int(messageStateOf(slot.message));
    case ErrMsgRole:
        return slot.message.value(ChatMessage::kErrMsg);
    case MessageIdRole:
        return QVariant::fromValue(slot.id);
    default:
        return {};
    }
}

QHash<int, QByteArray> MessageListModel::roleNames() const
{
    return {
        {RoleRole, "role"},
        {ContentRole, "content"},
        {HideRole, "hide"},
        {MsgStateRole, "msgState"},
        {ErrMsgRole, "errMsg"},
        {MessageIdRole, "messageId"},
    };
}

int MessageListModel::indexOf(MessageId id) const
{
    // Requests mostly look for a message near the end.
    for (int i = size() - 1; i >= 0; --i) {
        if (m_slots[size_t(i)].id == id)
            return i;
    }
    return -1;
}

std::optional<ChatMessage> MessageListModel::byId(MessageId id) const
{
    const int index = indexOf(id);
    if (index < 0)
        return std::nullopt;
    return m_slots[size_t(index)].message;
}

Conversation MessageListModel::messages() const
{
    Conversation result;
    result.reserve(m_slots.size());
    for (const auto &slot : m_slots)
        result.push_back(slot.message);
    return result;
}

nlohmann::ordered_json MessageListModel::toJson() const
{
    nlohmann::ordered_json json = nlohmann::ordered_json::array();
    for (const auto &slot : m_slots)
        json.push_back(slot.message.toJson());
    return json;
}

std::string MessageListModel::toJsonText() const
{
    size_t size = 2;
    for (const auto &slot : m_slots) {
        if (slot.jsonText.empty())
            slot.jsonText = slot.message.toJsonText();
        size += slot.jsonText.size() + 1;
    }
    std::string text;
    text.reserve(size);
    text += '[';
    for (size_t i = 0; i < m_slots.size(); ++i) {
        if (i > 0)
            text += ',';
        text += m_slots[i].jsonText;
    }
    text += ']';
    return text;
}

MessageListModel::MessageId MessageListModel::append(ChatMessage message)
{
    const MessageId id = nextId();
    const int row = size();
    beginInsertRows(QModelIndex(), row, row);
    m_slots.push_back(Slot{id, std::move(message), {}});
    endInsertRows();
    Q_EMIT changed();
    return id;
}

bool MessageListModel::replaceAt(int index, ChatMessage message)
{
    if (index < 0 || index >= size())
        return false;
    m_slots[size_t(index)].message = std::move(message);
    m_slots[size_t(index)].jsonText.clear();
    const QModelIndex changedIndex = this->index(index);
    Q_EMIT dataChanged(changedIndex, changedIndex);
    Q_EMIT changed();
    return true;
}

bool MessageListModel::replaceById(MessageId id, ChatMessage message)
{
    const int index = indexOf(id);
    return index >= 0 && replaceAt(index, std::move(message));
}

bool MessageListModel::removeAt(int index)
{
    if (index < 0 || index >= size())
        return false;
    beginRemoveRows(QModelIndex(), index, index);
    m_slots.erase(m_slots.begin() + index);
    endRemoveRows();
    Q_EMIT changed();
    return true;
}

bool MessageListModel::removeById(MessageId id)
{
    const int index = indexOf(id);
    return index >= 0 && removeAt(index);
}

bool MessageListModel::removeLast()
{
    return removeAt(size() - 1);
}

void MessageListModel::clear()
{
    if (!m_slots.empty()) {
        beginRemoveRows(QModelIndex(), 0, size() - 1);
        m_slots.clear();
        endRemoveRows();
    }
    Q_EMIT changed();
}

void MessageListModel::resetTo(Conversation messages)
{
    beginResetModel();
    m_slots.clear();
    m_slots.reserve(messages.size());
    for (auto &message : messages)
        m_slots.push_back(Slot{nextId(), std::move(message), {}});
    endResetModel();
    Q_EMIT changed();
}

} // namespace talvora
