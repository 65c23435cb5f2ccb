/*
 * Lists a window's archived conversations for views; each is held either as its messages or as a
 * span of a shared stored text with an outline of its messages. at() turns a span into messages
 * the first time it is asked and drops its hold on the text. The JSON writers copy unread spans as
 * they stand, and sharedJsonText moves unread conversations onto the new text so the one they were
 * restored from can be freed.
 */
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
    // Rows outside the list give an empty value instead of reaching at().
    if (!index.isValid() || index.row() < 0 || index.row() >= size())
        return {};
    switch (role) {
    // Asking for this role makes the conversation's messages, which the model keeps from then on.
    case MessagesRole: {
        const Conversation &conversation = at(index.row());
        QVariantList list;
        list.reserve(qsizetype(conversation.size()));
        for (const auto &message : conversation)
            list.append(messageToVariant(message));
        return list;
    }
    case MessageCountRole:
        // Does not make the messages: an unread conversation is counted from its outline.
        return messageCount(index.row());
    default:
        return {};
    }
}

QHash<int, QByteArray> HistoryListModel::roleNames() const
{
    return {{MessagesRole, "messages"}, {MessageCountRole, "messageCount"}};
}

const Conversation &HistoryListModel::at(int index) const
{
    // m_conversations is mutable so that a const read can keep the messages it made.
    Archived &conversation = m_conversations.at(size_t(index));
    if (!conversation.messages) {
        conversation.messages = StoredHistory::conversationAt(*conversation.text, conversation.span);
        // Once the messages are made, holding the text would only keep the shared text alive.
        conversation.text.reset();
        conversation.span = {};
    }
    return *conversation.messages;
}

int HistoryListModel::messageCount(int index) const
{
    const Archived &conversation = m_conversations.at(size_t(index));
    return int(conversation.messages ? conversation.messages->size() : conversation.span.outline.size());
}

MessageOutline HistoryListModel::outline(int conversation, int message) const
{
    const Archived &archived = m_conversations.at(size_t(conversation));
    if (archived.messages)
        return MessageOutline::of(archived.messages->at(size_t(message)));
    return archived.span.outline.at(size_t(message));
}

std::vector<Conversation> HistoryListModel::conversations() const
{
    std::vector<Conversation> conversations;
    conversations.reserve(m_conversations.size());
    for (int i = 0; i < size(); ++i)
        conversations.push_back(at(i));
    return conversations;
}

nlohmann::ordered_json HistoryListModel::toJson() const
{
    nlohmann::ordered_json json = nlohmann::ordered_json::array();
    for (const Archived &conversation : m_conversations) {
        // An unread conversation is parsed from its span on each call, and the result is not kept.
        if (conversation.messages)
            json.push_back(conversationToJson(*conversation.messages));
        else
            json.push_back(nlohmann::ordered_json::parse(conversation.text->substr(conversation.span.from,
                                                                                   conversation.span.length)));
    }
    return json;
}

void HistoryListModel::appendJsonText(std::string &out, const Archived &conversation) const
{
    if (conversation.messages)
        out += conversationToJsonText(*conversation.messages);
    else
        out.append(*conversation.text, conversation.span.from, conversation.span.length);
}

std::string HistoryListModel::jsonText(std::vector<size_t> *starts) const
{
    std::string out = "[";
    for (size_t i = 0; i < m_conversations.size(); ++i) {
        if (i > 0)
            out += ',';
        // Recorded after the comma, so each start is where the conversation's own text begins. For
        // conversations of 5 and 7 bytes the starts are 1 and 7, and the text is 15 bytes.
        if (starts)
            starts->push_back(out.size());
        appendJsonText(out, m_conversations[i]);
    }
    out += ']';
    return out;
}

std::string HistoryListModel::toJsonText() const
{
    return jsonText(nullptr);
}

storage::SharedText HistoryListModel::sharedJsonText()
{
    std::vector<size_t> starts;
    starts.reserve(m_conversations.size());
    auto text = std::make_shared<const std::string>(jsonText(&starts));
    for (size_t i = 0; i < m_conversations.size(); ++i) {
        Archived &conversation = m_conversations[i];
        // Unread conversations were copied byte for byte, so their spans keep their length and
        // only move to the new starts. Read ones need no text.
        if (!conversation.messages) {
            conversation.text = text;
            conversation.span.from = starts[i];
        }
    }
    return text;
}

void HistoryListModel::append(Conversation conversation)
{
    const int row = size();
    beginInsertRows(QModelIndex(), row, row);
    // Given conversations count as read from the start, with no text or span.
    m_conversations.push_back(Archived{std::move(conversation), {}, {}});
    endInsertRows();
    Q_EMIT changed();
}

void HistoryListModel::resetTo(std::vector<Conversation> conversations)
{
    beginResetModel();
    m_conversations.clear();
    m_conversations.reserve(conversations.size());
    for (Conversation &conversation : conversations)
        m_conversations.push_back(Archived{std::move(conversation), {}, {}});
    endResetModel();
    Q_EMIT changed();
}

void HistoryListModel::resetTo(StoredHistory stored)
{
    beginResetModel();
    m_conversations.clear();
    m_conversations.reserve(stored.size());
    const storage::SharedText text = stored.text();
    // Every span refers to the one stored text, so restoring copies no conversation text.
    for (StoredHistory::Span &span : std::move(stored).takeSpans())
        m_conversations.push_back(Archived{std::nullopt, text, std::move(span)});
    endResetModel();
    Q_EMIT changed();
}

} // namespace talvora
