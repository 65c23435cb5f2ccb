#pragma once

#include "chat/baseaicontroller.h"
#include "openai/models.h"
#include "openaiservice.h"

#include <QPointer>

#include <vector>

namespace talvora {

// The controller of a chat-completion window (and of the translation panel): a send appends the user's message and
// starts a chat request, or an image request when the configuration has genImage, through OpenAIService.
class GPTSingleAIController : public BaseAIController {
    Q_OBJECT

public:
    // Finds OpenAIService in the service locator, then restores and records the conversation (unless the
    // configuration has disableHistory).
    explicit GPTSingleAIController(std::shared_ptr<AIControllerConfig> config, QObject *parent = nullptr);
    ~GPTSingleAIController() override;

    // Null when no service was registered at construction, or once it is gone (sign-out).
    OpenAIService *service() const { return m_service; }

    // Puts {"role": "assistant", "content": its content followed by `text`} in place of the message with this id.
    // False, and nothing changes, when that message is gone.
    bool appendStreamDelta(MessageId id, const QString &text);

    // Removes the last message (the reply placeholder) and marks the one before it failed ("msgState" "error",
    // "errMsg"); nothing with fewer than two messages. Works by position: for a request still running prefer
    // markExchangeFailed.
    void markLastExchangeFailed(const QString &errorText);
    // The same for one exchange, by identity: removes the reply (when it is still there) and marks the user message
    // of that exchange. False, and nothing changes, when the user message is gone.
    bool markExchangeFailed(MessageId userMessage, MessageId reply, const QString &errorText);

    // The context of a chat request: the conversation without failed messages, cut to the configured count (keeping
    // the first message when incloudFirstMessage), each message without the display-only keys "hide", "msgState"
    // and "errMsg", and the configuration's hidePrompt put in front of the newest message's content. The
    // conversation itself is not changed. Empty for an empty conversation.
    std::vector<openai::ChatMessage> buildContextMessages();

protected:
    void sendMessage(const std::optional<QString> &content) override;

private:
    QPointer<OpenAIService> m_service;
};

} // namespace talvora
