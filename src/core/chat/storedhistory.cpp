/*
 * Reads a stored list of conversations without building every conversation. splitList finds the
 * byte span of each inner array. Each span is parsed once to check its shape and to record, per
 * message, an outline of content length in UTF-16 units, hidden and failed. The shared text is
 * kept so that conversationAt can parse a single span later, when it is needed. read returns an
 * empty history for null text, and nullopt with an error message for any shape error.
 */
#include "chat/storedhistory.h"

namespace talvora {

namespace {

    using Json = nlohmann::ordered_json;

    void setError(QString *error, const QString &text)
    {
        if (error)
            *error = text;
    }

    // The length in UTF-16 units of a valid UTF-8 text: one per character, two for those beyond the first plane.
    qsizetype utf16Length(const std::string &utf8)
    {
        qsizetype length = 0;
        for (const char c : utf8) {
            const auto byte = static_cast<unsigned char>(c);
            // Continuation bytes (10xxxxxx) start no character; a lead byte of 0xf0 or above
            // starts a four-byte character, which takes a surrogate pair. Example: "a", "é" and an
            // emoji take 1 + 2 + 4 bytes, and their lead bytes 'a', 0xc3 and 0xf0 give 1 + 1 + 2 =
            // 4 units.
            if ((byte & 0xc0) != 0x80)
                length += byte >= 0xf0 ? 2 : 1;
        }
        return length;
    }

    // Where each element of the list `text` begins and ends ([from, to) pairs); false when `text` is not a list
    // whose elements are lists. Only brackets outside strings count; the parser checks the rest.
    bool splitList(const std::string &text, std::vector<std::pair<size_t, size_t>> &elements)
    {
        size_t i = 0;
        const size_t n = text.size();
        auto blanks = [&] {
            while (i < n && (text[i] == ' ' || text[i] == '\n' || text[i] == '\r' || text[i] == '\t'))
                ++i;
        };
        blanks();
        if (i == n || text[i] != '[')
            return false;
        ++i;
        blanks();
        // An empty list, with any blanks around it, is valid and has no elements.
        if (i < n && text[i] == ']') {
            ++i;
            blanks();
            return i == n;
        }
        while (i < n) {
            // Every element must open with '['; an object or scalar element rejects the whole
            // text.
            if (text[i] != '[')
                return false;
            const size_t from = i;
            int depth = 0;
            bool inString = false;
            for (; i < n; ++i) {
                const char c = text[i];
                if (inString) {
                    // A backslash skips the character after it, so an escaped quote does not end
                    // the string.
                    if (c == '\\')
                        ++i;
                    else if (c == '"')
                        inString = false;
                } else if (c == '"') {
                    inString = true;
                } else if (c == '[' || c == '{') {
                    ++depth;
                } else if ((c == ']' || c == '}') && --depth == 0) {
                    break;
                }
            }
            if (i >= n)
                return false;
            // The span ends one past the closing bracket, and i moves past it, ready for the
            // separator.
            elements.emplace_back(from, ++i);
            blanks();
            if (i < n && text[i] == ',') {
                ++i;
                blanks();
                continue;
            }
            if (i < n && text[i] == ']') {
                ++i;
                blanks();
                return i == n;
            }
            return false;
        }
        return false;
    }

} // namespace

MessageOutline MessageOutline::of(const ChatMessage &message)
{
    return MessageOutline{message.view(ChatMessage::kContent).size(),
        message.view(ChatMessage::kHide) == QLatin1String("true"), messageStateOf(message) == MessageState::error};
}

std::optional<StoredHistory> StoredHistory::read(storage::SharedText text, QString *error)
{
    StoredHistory history;
    if (!text)
        return history;
    std::vector<std::pair<size_t, size_t>> elements;
    if (!splitList(*text, elements)) {
        setError(error, QStringLiteral("a list of conversations must be an array of arrays"));
        return std::nullopt;
    }
    history.m_spans.reserve(elements.size());
    for (const auto &[from, to] : elements) {
        // Parsing without exceptions yields a discarded value for bad text; that value is not an
        // array, so malformed JSON is reported here.
        const Json conversation = Json::parse(text->data() + from, text->data() + to, nullptr, false);
        if (!conversation.is_array()) {
            setError(error, QStringLiteral("a conversation must be an array"));
            return std::nullopt;
        }
        Span span{from, to - from, {}};
        span.outline.reserve(conversation.size());
        for (const Json &message : conversation) {
            if (!message.is_object()) {
                setError(error,
                    QStringLiteral("a chat message must be an object, not %1").arg(QLatin1String(message.type_name())));
                return std::nullopt;
            }
            MessageOutline outline;
            for (auto it = message.begin(); it != message.end(); ++it) {
                if (!it.value().is_string()) {
                    setError(error,
                        QStringLiteral("the value of \"%1\" of a chat message is a %2, not a string")
                            .arg(QString::fromStdString(it.key()), QLatin1String(it.value().type_name())));
                    return std::nullopt;
                }
                const auto &value = it.value().get_ref<const std::string &>();
                // Other keys are only checked to hold strings.
                if (it.key() == "content")
                    outline.contentLength = utf16Length(value);
                else if (it.key() == "hide")
                    outline.hidden = value == "true";
                else if (it.key() == "msgState")
                    outline.failed = value == "error";
            }
            span.outline.push_back(outline);
        }
        history.m_spans.push_back(std::move(span));
    }
    // The text is kept only once every span has passed, so a failed read holds nothing.
    history.m_text = std::move(text);
    return history;
}

Conversation StoredHistory::conversationAt(const std::string &text, const Span &span)
{
    const Json json = Json::parse(text.data() + span.from, text.data() + span.from + span.length, nullptr, false);
    // A conversation that conversationFromJson refuses becomes an empty one.
    return conversationFromJson(json).value_or(Conversation());
}

} // namespace talvora
