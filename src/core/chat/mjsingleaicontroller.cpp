/*
 * Implements the drawing-window controller and routes its requests to a drawing service.
 * drawingRequests prefers a DrawingRequests registered in the service locator; otherwise it
 * returns a function-local static forwarder. That forwarder looks up MJApiService at each call and
 * only logs a warning when the service is absent. sendMessage appends the user's drawing prompt,
 * starts a task only in one case, and stamps the time.
 */
#include "chat/mjsingleaicontroller.h"

#include "locator.h"
#include "mjapiservice.h"

#include <QLoggingCategory>

namespace talvora {

namespace {

Q_LOGGING_CATEGORY(lcDrawingController, "talvora.chat.drawing")

// Forwards to the registered MJApiService.
class ServiceDrawingRequests : public DrawingRequests {
public:
    void sendDcMsg(DrawingConversation &conversation) override
    {
        if (auto *service = ServiceLocator::instance().tryFind<MJApiService>()) {
            service->sendDcMsg(conversation);
            return;
        }
        qCWarning(lcDrawingController).noquote() << "sendDcMsg: no drawing service; the prompt is only recorded";
    }

    void imageOpt(const QString &taskId, const QString &type, int imageNumber,
                  DrawingConversation &conversation) override
    {
        if (auto *service = ServiceLocator::instance().tryFind<MJApiService>()) {
            service->imageOpt(taskId, type, imageNumber, conversation);
            return;
        }
        qCWarning(lcDrawingController).noquote()
            << QStringLiteral("imageOpt %1 %2 of %3: no drawing service").arg(type).arg(imageNumber).arg(taskId);
    }
};

} // namespace

DrawingRequests *MJSingleAIController::drawingRequests()
{
    // The registration is checked at each call, so a test that registers later still takes effect.
    if (auto *registered = ServiceLocator::instance().tryFind<DrawingRequests>())
        return registered;
    static ServiceDrawingRequests service;
    return &service;
}

MJSingleAIController::MJSingleAIController(std::shared_ptr<AIControllerConfig> config, QObject *parent)
    : BaseAIController(std::move(config), parent)
{
    startRecording();
}

MJSingleAIController::~MJSingleAIController() = default;

void MJSingleAIController::sendMessage(const std::optional<QString> &content)
{
    m_messages.append(ChatMessage::userDrawing(content.value_or(input())));
    // A task starts only for a send without explicit content, taken from the input, and only when
    // genImage is set; explicit content is recorded only.
    if (!content && config()->genImage)
        drawingRequests()->sendDcMsg(*this);
    // The time is stamped after the task request, whether or not a task started.
    stampLastMessageTime();
}

bool MJSingleAIController::setAssistantMessage(quint64 messageId, const QString &text)
{
    // When the placeholder is gone, replaceById returns false and a late result is dropped.
    return m_messages.replaceById(messageId, ChatMessage::assistant(text));
}

void MJSingleAIController::markLastMessageFailed(const QString &errorText)
{
    if (m_messages.isEmpty())
        return;
    // The failed form is built from the current last message, which it then replaces in the same
    // slot, keeping its id.
    m_messages.replaceAt(m_messages.size() - 1, ChatMessage::failed(m_messages.last(), errorText));
}

void MJSingleAIController::imageOpt(const QString &taskId, const QString &type, int imageNumber)
{
    drawingRequests()->imageOpt(taskId, type, imageNumber, *this);
}

} // namespace talvora
