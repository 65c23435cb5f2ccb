/*
 * Holds a chat window's messages in slots with process-wide ids and serves them to Qt views and,
 * as cached JSON text pieces, to the history recorder. Each mutator updates the slots, records the
 * index it touched in m_lastChanged, and drops the cached outer groups unless the touched message
 * is the one they surround; then it emits the model signals and changed(). toJsonPieces splits the
 * list around m_lastChanged so that repeated changes to one message reuse the outer groups. A
 * streamed assistant reply keeps a GrowingText of frozen chunks plus a small open end, so each
 * appended piece escapes only the new text.
 */
#include "chat/messagelistmodel.h"

#include <atomic>

namespace talvora {

namespace {

    using storage::SharedPieces;
    using storage::SharedText;

    SharedText literal(const char *text)
    {
        return std::make_shared<const std::string>(text);
    }

    // The text of `next` made from `previousText`, the text of `previous`, when `next` differs from `previous`
    // only by text appended to its last value (a streamed reply); null otherwise. Escaping is done per character,
    // so the escaped growth appended to the text inside the closing quote gives what serialising `next` would,
    // unless the growth completes a surrogate pair the previous value ended with.
    SharedText grownText(const ChatMessage &previous, const std::string &previousText, const ChatMessage &next)
    {
        const auto &before = previous.fields();
        const auto &after = next.fields();
        // A different field count means the message changed shape; null makes the caller serialise
        // the message again when asked.
        if (before.empty() || before.size() != after.size())
            return nullptr;
        // Every field but the last must be equal, key and value.
        for (size_t i = 0; i + 1 < before.size(); ++i) {
            if (before[i] != after[i])
                return nullptr;
        }
        const auto &[key, oldValue] = before.back();
        const auto &[newKey, newValue] = after.back();
        // Example: previousText {"role":"assistant","content":"Hi"} and next content "Hi there":
        // the growth " there" is escaped as "\" there\"", previousText loses its last two bytes,
        // the growth its opening quote, and '}' closes it, giving ..."content":"Hi there"}. An old
        // value ending in a high surrogate is refused because the old text escaped it on its own.
        if (key != newKey || newValue.size() <= oldValue.size() || !newValue.startsWith(oldValue)
            || (!oldValue.isEmpty() && oldValue.back().isHighSurrogate())
            || previousText.size() < 2 || !previousText.ends_with("\"}"))
            return nullptr;
        std::string growth;
        appendJsonString(growth, QStringView(newValue).mid(oldValue.size()).toString());
        std::string text;
        text.reserve(previousText.size() + growth.size());
        text.append(previousText, 0, previousText.size() - 2); // without the closing quote and brace
        text.append(growth, 1, std::string::npos);             // the growth's opening quote dropped
        text += '}';
        return std::make_shared<const std::string>(std::move(text));
    }

} // namespace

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
    // Pre-increment from kNoId makes the first id 1, so kNoId is never given out; the counter is
    // atomic, so controllers on other threads draw from it too.
    return ++last;
}

int MessageListModel::rowCount(const QModelIndex &parent) const
{
    // A list model has rows only under the root.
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
        // hide is stored as a string; only exactly "true" reads as true.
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

const SharedText &MessageListModel::jsonTextAt(size_t index) const
{
    const Slot &slot = m_slots[index];
    if (!slot.jsonText) {
        // A growing slot's text is the join of its pieces, so it matches what the recorder was
        // given; either way it stays cached until the message changes.
        if (slot.growing)
            slot.jsonText = std::make_shared<const std::string>(storage::joinPieces({jsonPiecesAt(index)}));
        else
            slot.jsonText = std::make_shared<const std::string>(slot.message.toJsonText());
    }
    return slot.jsonText;
}

SharedPieces MessageListModel::jsonPiecesAt(size_t index) const
{
    const Slot &slot = m_slots[index];
    // A slot that is not growing, or whose joined text is already cached, is one piece; this
    // branch does not reach jsonTextAt's growing path, so the two do not recurse.
    if (!slot.growing || slot.jsonText)
        return std::make_shared<const std::vector<SharedText>>(1, jsonTextAt(index));
    // The frozen chunks as they are, and a copy of the small open end.
    const GrowingText &growing = *slot.growing;
    std::vector<SharedText> pieces;
    pieces.reserve(growing.chunks.size() + 1);
    pieces.insert(pieces.end(), growing.chunks.begin(), growing.chunks.end());
    std::string end = growing.open;
    // A pending high surrogate is escaped only into this snapshot's end; growing.open is left
    // without it, so the next piece can still complete the pair.
    if (!growing.pendingHigh.isEmpty())
        appendJsonEscaped(end, growing.pendingHigh);
    end += "\"}";
    pieces.push_back(std::make_shared<const std::string>(std::move(end)));
    return std::make_shared<const std::vector<SharedText>>(std::move(pieces));
}

std::string MessageListModel::toJsonText() const
{
    return storage::joinPieces(toJsonPieces());
}

std::vector<SharedPieces> MessageListModel::toJsonPieces() const
{
    static const SharedText open = literal("[");
    static const SharedText comma = literal(",");
    static const SharedText close = literal("]");
    if (m_slots.empty())
        return {std::make_shared<const std::vector<SharedText>>(std::vector<SharedText>{open, close})};
    // Example: with five messages and changed 3, the first group is "[", m0, ",", m1, ",", m2,
    // ","; the middle is m3; the last is ",", m4, "]".
    const size_t changed = std::min(m_lastChanged, m_slots.size() - 1);
    // The outer groups are rebuilt only when the split moved or a mutator dropped them.
    if (m_split != changed) {
        std::vector<SharedText> before;
        before.reserve(changed * 2 + 1);
        before.push_back(open);
        for (size_t i = 0; i < changed; ++i) {
            before.push_back(jsonTextAt(i));
            before.push_back(comma);
        }
        std::vector<SharedText> after;
        after.reserve((m_slots.size() - changed) * 2);
        for (size_t i = changed + 1; i < m_slots.size(); ++i) {
            after.push_back(comma);
            after.push_back(jsonTextAt(i));
        }
        after.push_back(close);
        m_before = std::make_shared<const std::vector<SharedText>>(std::move(before));
        m_after = std::make_shared<const std::vector<SharedText>>(std::move(after));
        m_split = changed;
    }
    // The middle group is made fresh on every call, since it is the message that changes.
    return {m_before, jsonPiecesAt(changed), m_after};
}

MessageListModel::MessageId MessageListModel::append(ChatMessage message)
{
    const MessageId id = nextId();
    const int row = size();
    beginInsertRows(QModelIndex(), row, row);
    m_slots.push_back(Slot{id, std::move(message), {}, {}});
    m_lastChanged = size_t(row);
    // An insertion changes the group of messages before the new last one, so the cached groups
    // cannot be reused.
    dropGroups();
    endInsertRows();
    Q_EMIT changed();
    return id;
}

bool MessageListModel::replaceAt(int index, ChatMessage message)
{
    if (index < 0 || index >= size())
        return false;
    Slot &slot = m_slots[size_t(index)];
    // A growing slot's cached text is dropped, so grownText never takes it as its base; a text
    // cached for a non-growing slot is extended when the new message only grew, and dropped
    // otherwise.
    if (slot.growing)
        slot.jsonText = nullptr;
    slot.jsonText = slot.jsonText ? grownText(slot.message, *slot.jsonText, message) : nullptr;
    slot.growing.reset();
    slot.message = std::move(message);
    // Replacing the message at the split leaves both outer groups valid.
    if (size_t(index) != m_split)
        dropGroups();
    m_lastChanged = size_t(index);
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

bool MessageListModel::appendContent(MessageId id, QStringView text)
{
    const int index = indexOf(id);
    if (index < 0)
        return false;
    Slot &slot = m_slots[size_t(index)];
    const auto &fields = slot.message.fields();
    // Only a message of exactly these two fields, in this order, grows in place.
    const bool isReply = fields.size() == 2 && fields[0].first == ChatMessage::kRole
                         && fields[0].second == ChatMessage::kAssistant && fields[1].first == ChatMessage::kContent;
    if (!isReply)
        return replaceAt(index, ChatMessage::assistant(slot.message.content() + text.toString()));
    // Empty text finds the message but changes nothing: true, and no signal.
    if (text.isEmpty())
        return true;

    const qsizetype from = fields[1].second.size();
    // The stored text follows by pieces: its chunks are kept, only the small open end is copied when it is asked for.
    if (!slot.growing && slot.jsonText && slot.jsonText->ends_with("\"}")) {
        auto growing = std::make_shared<GrowingText>();
        const QString &content = fields[1].second;
        // The cached text wrote the trailing high surrogate as a lone escape, so the open end is
        // rebuilt without that unit, and the unit waits in pendingHigh.
        if (from > 0 && content.back().isHighSurrogate()) {
            // Written as a lone surrogate so far: it is written again with what completes it.
            std::string head = "{";
            appendJsonString(head, ChatMessage::kRole);
            head += ':';
            appendJsonString(head, ChatMessage::kAssistant);
            head += ',';
            appendJsonString(head, ChatMessage::kContent);
            head += ":\"";
            appendJsonEscaped(head, QStringView(content).chopped(1));
            growing->open = std::move(head);
            growing->pendingHigh = content.back();
        } else {
            // The cached text without its closing quote and brace becomes the first frozen chunk.
            growing->chunks.push_back(
                std::make_shared<const std::string>(*slot.jsonText, 0, slot.jsonText->size() - 2));
        }
        slot.growing = std::move(growing);
    }
    if (slot.growing) {
        GrowingText &growing = *slot.growing;
        // Example: pendingHigh U+D83D and text U+DE00 "!" make a piece holding the full pair and
        // "!", which is escaped as one character and "!". The piece is never empty here, because
        // empty text returned earlier.
        QString piece = growing.pendingHigh + text.toString();
        growing.pendingHigh.clear();
        if (piece.back().isHighSurrogate()) {
            growing.pendingHigh = piece.back();
            piece.chop(1);
        }
        appendJsonEscaped(growing.open, piece);
        constexpr size_t kChunkBytes = 8192;
        // Once the open end reaches 8192 bytes it is frozen as a shared chunk, so a snapshot
        // copies at most about that much.
        if (growing.open.size() >= kChunkBytes) {
            growing.chunks.push_back(std::make_shared<const std::string>(std::move(growing.open)));
            growing.open = std::string();
        }
    }
    // The whole text is dropped; until the message is replaced, jsonPiecesAt builds it from the
    // growing pieces.
    slot.jsonText = nullptr;
    slot.message.appendToValue(ChatMessage::kContent, text);
    if (size_t(index) != m_split)
        dropGroups();
    m_lastChanged = size_t(index);
    // from is the content's length in UTF-16 units before the append.
    Q_EMIT contentAppended(index, from);
    Q_EMIT changed();
    return true;
}

bool MessageListModel::removeAt(int index)
{
    if (index < 0 || index >= size())
        return false;
    beginRemoveRows(QModelIndex(), index, index);
    m_slots.erase(m_slots.begin() + index);
    // After removal, the index names the following message, or the new last one; an empty list
    // falls back to 0.
    m_lastChanged = m_slots.empty() ? 0 : std::min(size_t(index), m_slots.size() - 1);
    dropGroups();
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
    // On an empty list this passes -1, which removeAt refuses.
    return removeAt(size() - 1);
}

void MessageListModel::clear()
{
    if (!m_slots.empty()) {
        beginRemoveRows(QModelIndex(), 0, size() - 1);
        m_slots.clear();
        endRemoveRows();
    }
    // changed is emitted even when the list was already empty.
    m_lastChanged = 0;
    dropGroups();
    Q_EMIT changed();
}

void MessageListModel::resetTo(Conversation messages)
{
    beginResetModel();
    m_slots.clear();
    m_slots.reserve(messages.size());
    for (auto &message : messages)
        m_slots.push_back(Slot{nextId(), std::move(message), {}, {}});
    // After a reset, the middle group of toJsonPieces is the last message.
    m_lastChanged = m_slots.empty() ? 0 : m_slots.size() - 1;
    dropGroups();
    endResetModel();
    Q_EMIT changed();
}

} // namespace talvora
