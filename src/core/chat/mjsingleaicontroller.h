#pragma once

#include "chat/baseaicontroller.h"
#include "chat/drawingconversation.h"

namespace talvora {

// How a drawing controller starts the drawing service's requests. The program's instance forwards to MJApiService
// (found in the service locator at each call); a test registers its own under this type in the service locator.
class DrawingRequests {
public:
    virtual ~DrawingRequests() = default;
    // A drawing task for the conversation's newest message.
    virtual void sendDcMsg(DrawingConversation &conversation) = 0;
    // An upsample ("u") or a variation ("v") of picture `imageNumber` (1 to 4) of the task `taskId`.
    virtual void imageOpt(const QString &taskId, const QString &type, int imageNumber,
                          DrawingConversation &conversation) = 0;
};

// The controller of a drawing window: a send appends the user's prompt and, when the configuration has genImage,
// starts a drawing task that writes its progress and result into a reply placeholder (by the placeholder's id).
class MJSingleAIController : public BaseAIController, public DrawingConversation {
    Q_OBJECT

public:
    // Restores and records the conversation (unless the configuration has disableHistory).
    explicit MJSingleAIController(std::shared_ptr<AIControllerConfig> config, QObject *parent = nullptr);
    ~MJSingleAIController() override;

    // DrawingConversation (and the base's operations of the same names).
    quint64 addAssistantPlaceholder() override { return BaseAIController::addAssistantPlaceholder(); }
    // Puts {"role": "assistant", "content": text} in place of the message with this id; false when it is gone.
    bool setAssistantMessage(quint64 messageId, const QString &text) override;
    // Replaces the last message with its failed form; nothing on an empty conversation.
    void markLastMessageFailed(const QString &errorText) override;
    QString lastMessageContent() const override { return BaseAIController::lastMessageContent(); }
    QString configUniqueKey() const override { return BaseAIController::configUniqueKey(); }
    QObject *conversationLifetime() override { return this; }

    // Starts an upsample or variation request of the drawing grid's picture without waiting.
    Q_INVOKABLE void imageOpt(const QString &taskId, const QString &type, int imageNumber);

    // The drawing service as this controller reaches it: a DrawingRequests registered in the service locator, else
    // the program's MJApiService.
    static DrawingRequests *drawingRequests();

protected:
    void sendMessage(const std::optional<QString> &content) override;
};

} // namespace talvora
