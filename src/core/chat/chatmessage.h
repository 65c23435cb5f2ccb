#pragma once

#include <QString>
#include <QStringView>

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace talvora {

// The delivery state a chat message carries by name under "msgState". Only `error` is ever stored.
enum class MessageState { sending, sendSucc, error };

// "sending", "sendSucc", "error": the name stored under "msgState".
QString messageStateName(MessageState state);
// "MessageState." followed by the name.
QString messageStateText(MessageState state);
// The state of a stored name; nullopt for a text that names no state.
std::optional<MessageState> messageStateFromName(QStringView name);

// One chat message: a map of text to text that keeps the order of its keys. Messages are values: the engine never
// changes a message inside a conversation, it puts a new one in its place.
class ChatMessage {
public:
    using Field = std::pair<QString, QString>;

    static inline const QString kRole = QStringLiteral("role");
    static inline const QString kContent = QStringLiteral("content");
    static inline const QString kHide = QStringLiteral("hide");
    static inline const QString kMsgState = QStringLiteral("msgState");
    static inline const QString kErrMsg = QStringLiteral("errMsg");
    static inline const QString kUser = QStringLiteral("user");
    static inline const QString kAssistant = QStringLiteral("assistant");

    ChatMessage() = default;
    ChatMessage(std::initializer_list<Field> fields);

    // The shapes the engine writes.
    // {"role": "user", "content", "hide": "true"/"false"}: a user message of a chat-completion window.
    static ChatMessage userChat(const QString &content, bool hide);
    // {"role": "user", "content"}: a user message of a drawing window.
    static ChatMessage userDrawing(const QString &content);
    // {"role": "assistant", "content"}.
    static ChatMessage assistant(const QString &content);
    // {"role", "content", "msgState": "error", "errMsg"}: `message` marked failed; its role and content are kept
    // (empty when it has none), every other key (such as "hide") is dropped.
    static ChatMessage failed(const ChatMessage &message, const QString &errMsg);

    // Strict reading: `json` must be an object whose values are all strings. Anything else gives nullopt and, when
    // `error` is given, says why.
    static std::optional<ChatMessage> fromJson(const nlohmann::ordered_json &json, QString *error = nullptr);
    // An object with the keys in their order, every value a string.
    nlohmann::ordered_json toJson() const;
    // The text of toJson() as dump() writes it (no indentation), made without building the JSON value.
    std::string toJsonText() const;
    void appendJsonText(std::string &out) const;

    bool contains(QStringView key) const;
    // The value of `key`; nullopt when the key is absent.
    std::optional<QString> find(QStringView key) const;
    // The value of `key`, or an empty text when the key is absent.
    QString value(QStringView key) const;
    // Sets `key`: in its place when present, else as the last key.
    void set(const QString &key, const QString &value);
    // Appends `text` to the value of `key` in place (amortised O(text) while nothing else shares the value); false,
    // and no change, when the key is absent.
    bool appendToValue(QStringView key, QStringView text);
    // The value of `key` without a copy (a null view when the key is absent); valid until the message changes.
    QStringView view(QStringView key) const;
    void remove(QStringView key);

    QString role() const { return value(kRole); }
    QString content() const { return value(kContent); }

    const std::vector<Field> &fields() const { return m_fields; }
    int size() const { return int(m_fields.size()); }
    bool isEmpty() const { return m_fields.empty(); }

    // Same keys in the same order with the same values.
    friend bool operator==(const ChatMessage &, const ChatMessage &) = default;

private:
    std::vector<Field> m_fields;
};

// The state of a message: the stored "msgState", `sendSucc` when the key is absent or names no state.
MessageState messageStateOf(const ChatMessage &message);

// A conversation: chat messages, oldest first.
using Conversation = std::vector<ChatMessage>;

// Strict reading and writing of a conversation (an array of messages) and of a list of conversations (an array of
// arrays). Reading fails as a whole when any element is not as required.
std::optional<Conversation> conversationFromJson(const nlohmann::ordered_json &json, QString *error = nullptr);
nlohmann::ordered_json conversationToJson(const Conversation &conversation);
std::optional<std::vector<Conversation>> conversationsFromJson(
    const nlohmann::ordered_json &json, QString *error = nullptr);
nlohmann::ordered_json conversationsToJson(const std::vector<Conversation> &conversations);
// The texts of conversationToJson() and conversationsToJson() as dump() writes them.
std::string conversationToJsonText(const Conversation &conversation);
std::string conversationsToJsonText(const std::vector<Conversation> &conversations);

// Appends `text` as a JSON string exactly as dump() writes it: quoted, with the short escapes for quote, backslash,
// backspace, form feed, line feed, carriage return and tab, a six-character escape with lower-case hex digits for
// the other control characters, everything else as UTF-8.
void appendJsonString(std::string &out, const QString &text);
// The same without the quotes.
void appendJsonEscaped(std::string &out, QStringView text);

} // namespace talvora
