#pragma once

#include <QObject>
#include <QString>

namespace talvora {

// What a drawing task needs of the window that asked for it: a reply placeholder it can rewrite by identity, the
// failure mark at the end of the conversation, and the window's chat key.
class DrawingConversation {
public:
    virtual ~DrawingConversation() = default;

    // Appends {"role": "assistant", "content": ""} and yields the new message's identity.
    virtual quint64 addAssistantPlaceholder() = 0;
    // Puts {"role": "assistant", "content": text} in place of the message with this identity. Yields false (and
    // changes nothing) when that message is gone, e.g. after the conversation was archived.
    virtual bool setAssistantMessage(quint64 messageId, const QString &text) = 0;
    // Replaces the last message with its failed form ("msgState" "error", "errMsg"); nothing on an empty conversation.
    virtual void markLastMessageFailed(const QString &errorText) = 0;
    // The "content" of the last message, or "".
    virtual QString lastMessageContent() const = 0;
    // The unique key of the window's configuration (the chat key of the drawing-image reference).
    virtual QString configUniqueKey() const = 0;
    // An object that is destroyed with the conversation: a task watching for it stops when it goes.
    virtual QObject *conversationLifetime() = 0;
};

} // namespace talvora
