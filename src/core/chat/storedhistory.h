#pragma once

#include "chat/chatmessage.h"
#include "storage/kvfile.h"

#include <QString>

#include <optional>
#include <string_view>
#include <vector>

namespace talvora {

// What a chat window's list needs to lay out a message before it shows it: the length of its text and its marks.
struct MessageOutline {
    qsizetype contentLength = 0; // "content" in UTF-16 units, 0 when the key is absent
    bool hidden = false;         // "hide" is "true"
    bool failed = false;         // "msgState" is "error"

    static MessageOutline of(const ChatMessage &message);
    bool operator==(const MessageOutline &) const = default;
};

// Archived conversations as stored: the JSON text of a list of conversations, as dump() writes it, shared with the
// store. Reading it checks it and outlines every message, and keeps where each conversation's text lies; a
// conversation's messages are made from that text only when asked for.
class StoredHistory {
public:
    struct Span {
        size_t from = 0;
        size_t length = 0;
        std::vector<MessageOutline> outline;
    };

    StoredHistory() = default;
    // Checks that `text` is a list of conversations (lists of messages whose values are texts) written as dump()
    // writes it, and outlines it; nullopt, and `error` says why, when it is not.
    static std::optional<StoredHistory> read(storage::SharedText text, QString *error = nullptr);

    size_t size() const { return m_spans.size(); }
    bool empty() const { return m_spans.empty(); }
    const storage::SharedText &text() const { return m_text; }
    const std::vector<Span> &spans() const { return m_spans; }
    std::vector<Span> takeSpans() && { return std::move(m_spans); }

    // The messages of the text `span` of `text` (which read() checked).
    static Conversation conversationAt(const std::string &text, const Span &span);

private:
    storage::SharedText m_text;
    std::vector<Span> m_spans;
};

} // namespace talvora
