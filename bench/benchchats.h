#pragma once

#include "chat/chatmessage.h"

#include <QString>

// Chats for the screen and memory benchmarks: conversations of 100 short messages of a few lines, some with markdown,
// alternating between the user and the assistant.
namespace talvora::bench {

constexpr int kMessagesPerConversation = 100;

// A message of a few lines, some with markdown, of varying length.
inline ChatMessage shortMessage(int conversation, int index)
{
    const QString text = QStringLiteral("Message %1 of conversation %2. ").arg(index).arg(conversation)
        .repeated(1 + (index * 7) % 5)
        + (index % 3 == 0 ? QStringLiteral("\n\n- a **point**\n- another `point`\n") : QString());
    return index % 2 ? ChatMessage::assistant(text) : ChatMessage::userChat(text, false);
}

inline Conversation shortConversation(int number)
{
    Conversation messages;
    messages.reserve(kMessagesPerConversation);
    for (int i = 0; i < kMessagesPerConversation; ++i)
        messages.push_back(shortMessage(number, i));
    return messages;
}

} // namespace talvora::bench
