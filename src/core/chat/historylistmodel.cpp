#include "chat/historylistmodel.h"

#include "chat/messagelistmodel.h"

namespace talvora {

HistoryListModel::HistoryListModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

int HistoryListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : size();
}

QVariant HistoryListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= size())
        return {};
    const Conversation &conversation = m_conversations[size_t(index.row())];
    switch (role) {
    case MessagesRole: {
        QVariantList list;
        list.reserve(qsizetype(conversation.size()));
        for (const auto &message : conversation)
            list.append(messageToVariant(message));
        return list;
    }
    case MessageCountRole:
        return int(conversation.size());
    default:
        return {};
    }
}

QHash<int, QByteArray> HistoryListModel::roleNames() const
{
    return {{MessagesRole, "messages"}, {MessageCountRole, "messageCount"}};
}

nlohmann::ordered_json HistoryListModel::toJson() const
{
    return conversationsToJson(m_conversations);
}

std::string HistoryListModel::toJsonText() const
{
    return conversationsToJsonText(m_conversations);
}

void HistoryListModel::append(Conversation conversation)
{
    const int row = size();
    beginInsertRows(QModelIndex(), row, row);
    m_conversations.push_back(std::move(conversation));
    endInsertRows();
    Q_EMIT changed();
}

void HistoryListModel::resetTo(std::vector<Conversation> conversations)
{
    beginResetModel();
    m_conversations = std::move(conversations);
    endResetModel();
    Q_EMIT changed();
}

} // namespace talvora
