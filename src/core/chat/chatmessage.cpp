/*
 * Implements ChatMessage, an ordered list of text fields searched linearly, with strict reading
 * from nlohmann JSON and two ways of writing: building a JSON value, or appending text directly in
 * the form dump() produces. Conversations and lists of conversations reuse the message functions
 * element by element. Any failing element stops the whole read, and the first error text is passed
 * back through the optional error pointer. Stored texts that match a handful of common keys and
 * values share one QString each.
 */
#include "chat/chatmessage.h"

#include <algorithm>

namespace talvora {

namespace {

    // Indexed by the enum's value, so the order must stay that of MessageState: sending, sendSucc,
    // error.
    constexpr const char *kStateNames[] = {"sending", "sendSucc", "error"};

    const char *typeName(const nlohmann::ordered_json &json)
    {
        return json.type_name();
    }

    void setError(QString *error, const QString &text)
    {
        if (error)
            *error = text;
    }

    // A text read from a stored message. The keys and the short values every message repeats (roles, flags,
    // states) share one text each instead of an allocation per message: a stored history holds thousands.
    QString storedText(const std::string &text)
    {
        // The table holds the seven ChatMessage constants, the two flag texts and the error
        // state's name; none is longer than nine bytes ("assistant" is the longest), which the
        // size check below relies on.
        static const QString shared[] = {ChatMessage::kRole, ChatMessage::kContent, ChatMessage::kHide,
            ChatMessage::kMsgState, ChatMessage::kErrMsg, ChatMessage::kUser, ChatMessage::kAssistant,
            QStringLiteral("true"), QStringLiteral("false"), messageStateName(MessageState::error)};
        // Longer texts can never match, so they skip the comparisons; a match returns a copy of
        // the shared QString, which shares its data rather than allocating.
        if (text.size() <= 9) {
            for (const QString &known : shared) {
                if (known == QLatin1StringView(text.data(), qsizetype(text.size())))
                    return known;
            }
        }
        return QString::fromUtf8(text.data(), qsizetype(text.size()));
    }

} // namespace

QString messageStateName(MessageState state)
{
    // Expects one of the three enumerators; its value indexes kStateNames.
    return QString::fromLatin1(kStateNames[int(state)]);
}

QString messageStateText(MessageState state)
{
    return QStringLiteral("MessageState.") + messageStateName(state);
}

std::optional<MessageState> messageStateFromName(QStringView name)
{
    // The match is exact and case-sensitive: "sendSucc" gives sendSucc, while "sendsucc" gives
    // nullopt.
    for (int i = 0; i < 3; ++i) {
        if (name == QLatin1String(kStateNames[i]))
            return MessageState(i);
    }
    return std::nullopt;
}

ChatMessage::ChatMessage(std::initializer_list<Field> fields)
{
    // Goes through set, so a repeated key keeps its first position and takes the later value.
    for (const auto &[key, value] : fields)
        set(key, value);
}

ChatMessage ChatMessage::userChat(const QString &content, bool hide)
{
    // The hide flag is stored as the text "true" or "false", because every value of a message is a
    // string.
    return ChatMessage{
        {kRole, kUser}, {kContent, content}, {kHide, hide ? QStringLiteral("true") : QStringLiteral("false")}};
}

ChatMessage ChatMessage::userDrawing(const QString &content)
{
    return ChatMessage{{kRole, kUser}, {kContent, content}};
}

ChatMessage ChatMessage::assistant(const QString &content)
{
    return ChatMessage{{kRole, kAssistant}, {kContent, content}};
}

ChatMessage ChatMessage::failed(const ChatMessage &message, const QString &errMsg)
{
    // Only these four keys are copied, in this order; a missing role or content becomes an empty
    // text through value().
    return ChatMessage{{kRole, message.role()}, {kContent, message.content()},
        {kMsgState, messageStateName(MessageState::error)}, {kErrMsg, errMsg}};
}

std::optional<ChatMessage> ChatMessage::fromJson(const nlohmann::ordered_json &json, QString *error)
{
    if (!json.is_object()) {
        setError(error, QStringLiteral("a chat message must be an object, not %1").arg(QLatin1String(typeName(json))));
        return std::nullopt;
    }
    ChatMessage message;
    // Reserves once for all keys; each key and value passes through storedText so that common
    // texts are shared.
    message.m_fields.reserve(json.size());
    for (auto it = json.begin(); it != json.end(); ++it) {
        // The first non-string value ends the read, and the fields read so far are discarded with
        // the message.
        if (!it.value().is_string()) {
            setError(error,
                QStringLiteral("the value of \"%1\" of a chat message is a %2, not a string")
                    .arg(QString::fromStdString(it.key()), QLatin1String(typeName(it.value()))));
            return std::nullopt;
        }
        // ordered_json iterates in the stored key order, so the message keeps that order.
        message.m_fields.emplace_back(storedText(it.key()), storedText(it.value().get_ref<const std::string &>()));
    }
    return message;
}

nlohmann::ordered_json ChatMessage::toJson() const
{
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    // Keys are unique in a message (set replaces, and a JSON object has no repeats), so assigning
    // by key gives one entry per field, in field order.
    for (const auto &[key, value] : m_fields)
        json[key.toStdString()] = value.toStdString();
    return json;
}

std::string ChatMessage::toJsonText() const
{
    std::string out;
    appendJsonText(out);
    return out;
}

void ChatMessage::appendJsonText(std::string &out) const
{
    // Writes the same text dump() would give for toJson(), e.g. {"role":"user","content":"hi"},
    // with no blanks after commas or colons.
    out += '{';
    bool first = true;
    for (const auto &[key, value] : m_fields) {
        if (!first)
            out += ',';
        first = false;
        appendJsonString(out, key);
        out += ':';
        appendJsonString(out, value);
    }
    out += '}';
}

void appendJsonEscaped(std::string &out, QStringView text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    const QByteArray utf8 = text.toUtf8();
    out.reserve(out.size() + size_t(utf8.size()));
    const char *begin = utf8.constData();
    const char *const end = begin + utf8.size();
    // Runs of characters that need no escape are copied whole.
    for (const char *p = begin; p != end; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        // Flushes the plain run before this byte, and starts the next run just after it.
        out.append(begin, p);
        begin = p + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        }
    }
    // Copies the run after the last escape, or the whole text when nothing needed escaping.
    out.append(begin, end);
}

void appendJsonString(std::string &out, const QString &text)
{
    out += '"';
    appendJsonEscaped(out, text);
    out += '"';
}

bool ChatMessage::contains(QStringView key) const
{
    return std::any_of(m_fields.begin(), m_fields.end(), [&](const Field &field) { return field.first == key; });
}

std::optional<QString> ChatMessage::find(QStringView key) const
{
    for (const auto &[k, v] : m_fields) {
        if (k == key)
            return v;
    }
    return std::nullopt;
}

QString ChatMessage::value(QStringView key) const
{
    return find(key).value_or(QString());
}

void ChatMessage::set(const QString &key, const QString &value)
{
    for (auto &field : m_fields) {
        if (field.first == key) {
            field.second = value;
            return;
        }
    }
    m_fields.emplace_back(key, value);
}

bool ChatMessage::appendToValue(QStringView key, QStringView text)
{
    for (auto &field : m_fields) {
        if (field.first == key) {
            field.second.append(text);
            return true;
        }
    }
    return false;
}

QStringView ChatMessage::view(QStringView key) const
{
    for (const auto &[k, v] : m_fields) {
        if (k == key)
            return v;
    }
    return {};
}

void ChatMessage::remove(QStringView key)
{
    // Removes every field with the key; erase_if keeps the order of the rest.
    std::erase_if(m_fields, [&](const Field &field) { return field.first == key; });
}

MessageState messageStateOf(const ChatMessage &message)
{
    const auto name = message.find(ChatMessage::kMsgState);
    if (!name)
        return MessageState::sendSucc;
    // An unknown name, e.g. "pending", is read as sendSucc rather than failing.
    return messageStateFromName(*name).value_or(MessageState::sendSucc);
}

std::optional<Conversation> conversationFromJson(const nlohmann::ordered_json &json, QString *error)
{
    if (!json.is_array()) {
        setError(error, QStringLiteral("a conversation must be an array, not %1").arg(QLatin1String(typeName(json))));
        return std::nullopt;
    }
    Conversation conversation;
    conversation.reserve(json.size());
    for (const auto &element : json) {
        // The same error pointer is passed down, so the caller sees the message-level reason for
        // the first bad element.
        auto message = ChatMessage::fromJson(element, error);
        if (!message)
            return std::nullopt;
        conversation.push_back(std::move(*message));
    }
    return conversation;
}

nlohmann::ordered_json conversationToJson(const Conversation &conversation)
{
    nlohmann::ordered_json json = nlohmann::ordered_json::array();
    for (const auto &message : conversation)
        json.push_back(message.toJson());
    return json;
}

std::optional<std::vector<Conversation>> conversationsFromJson(const nlohmann::ordered_json &json, QString *error)
{
    if (!json.is_array()) {
        setError(error,
            QStringLiteral("a list of conversations must be an array, not %1").arg(QLatin1String(typeName(json))));
        return std::nullopt;
    }
    std::vector<Conversation> conversations;
    conversations.reserve(json.size());
    for (const auto &element : json) {
        // A bad conversation stops the read, leaving its innermost error text.
        auto conversation = conversationFromJson(element, error);
        if (!conversation)
            return std::nullopt;
        conversations.push_back(std::move(*conversation));
    }
    return conversations;
}

std::string conversationToJsonText(const Conversation &conversation)
{
    // Builds the text directly, so the output matches conversationToJson(...).dump() without
    // constructing the JSON tree; an empty conversation gives "[]".
    std::string out = "[";
    for (size_t i = 0; i < conversation.size(); ++i) {
        if (i > 0)
            out += ',';
        conversation[i].appendJsonText(out);
    }
    out += ']';
    return out;
}

std::string conversationsToJsonText(const std::vector<Conversation> &conversations)
{
    std::string out = "[";
    for (size_t i = 0; i < conversations.size(); ++i) {
        if (i > 0)
            out += ',';
        out += conversationToJsonText(conversations[i]);
    }
    out += ']';
    return out;
}

nlohmann::ordered_json conversationsToJson(const std::vector<Conversation> &conversations)
{
    nlohmann::ordered_json json = nlohmann::ordered_json::array();
    for (const auto &conversation : conversations)
        json.push_back(conversationToJson(conversation));
    return json;
}

} // namespace talvora
