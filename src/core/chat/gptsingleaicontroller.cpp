/*
 * Drives a chat-completion window. A send appends the user's message and, when no content was
 * passed, asks OpenAIService to start a chat or image request on this controller. The service is
 * looked up once and held by a QPointer, so it reads as null once that object is destroyed.
 * Failures turn an exchange's user message into its failed form and remove its reply.
 * buildContextMessages makes the copies a request sends without touching the conversation.
 */
#include "chat/gptsingleaicontroller.h"

#include "locator.h"
#include "openaiservice.h"

#include <QLoggingCategory>

namespace talvora {

namespace {

Q_LOGGING_CATEGORY(lcGptController, "talvora.chat.gpt")

QString dumped(const nlohmann::ordered_json &json) { return QString::fromStdString(json.dump()); }

// Builds one JSON array of the kept messages, used only for the debug logs below.
nlohmann::ordered_json toJson(const std::vector<const ChatMessage *> &messages)
{
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const ChatMessage *message : messages)
        list.push_back(message->toJson());
    return list;
}

} // namespace

GPTSingleAIController::GPTSingleAIController(std::shared_ptr<AIControllerConfig> config, QObject *parent)
    : BaseAIController(std::move(config), parent)
    , m_service(ServiceLocator::instance().tryFind<OpenAIService>())
{
    // A missing service only stops requests: messages are still appended and recorded.
    if (!m_service)
        qCWarning(lcGptController).noquote() << "no OpenAIService is registered: sends start no requests";
    startRecording();
}

GPTSingleAIController::~GPTSingleAIController() = default;

void GPTSingleAIController::sendMessage(const std::optional<QString> &content)
{
    // Only given content can be hidden; with none, the window's input is used. A request starts
    // only when no content was passed, so given content is only appended.
    const bool hide = content.has_value() && config()->hideFirstPrompt;
    m_messages.append(ChatMessage::userChat(content.value_or(input()), hide));
    if (!content) {
        if (!m_service) {
            qCWarning(lcGptController).noquote() << "send: no OpenAIService; the message is only recorded";
        } else if (config()->genImage) {
            m_service->requestImageGeneration(*this);
        } else {
            m_service->requestChatCompletion(*this);
        }
    }
    // Runs whether or not a request started, so a message recorded without a service is stamped
    // too.
    stampLastMessageTime();
}

bool GPTSingleAIController::appendStreamDelta(MessageId id, const QString &text)
{
    return m_messages.appendContent(id, text);
}

void GPTSingleAIController::markLastExchangeFailed(const QString &errorText)
{
    const int n = m_messages.size();
    if (n < 2)
        return;
    // Copied, so the user message survives the removal of the reply after it. With n = 4 the reply
    // at 3 goes and the user message at 2 becomes its failed form.
    const ChatMessage user = m_messages.at(n - 2);
    m_messages.removeLast();
    m_messages.replaceAt(n - 2, ChatMessage::failed(user, errorText));
}

bool GPTSingleAIController::markExchangeFailed(MessageId userMessage, MessageId reply, const QString &errorText)
{
    // A reply that is already gone is fine; only a missing user message fails, and then nothing
    // has been removed.
    const int userIndex = m_messages.indexOf(userMessage);
    if (userIndex < 0)
        return false;
    const ChatMessage user = m_messages.at(userIndex);
    m_messages.removeById(reply);
    m_messages.replaceById(userMessage, ChatMessage::failed(user, errorText));
    return true;
}

std::vector<openai::ChatMessage> GPTSingleAIController::buildContextMessages()
{
    const AIControllerConfig &cfg = *config();
    const MessageListModel &conversation = *messages();
    qCInfo(lcGptController).noquote() << "消息截取: defaultSendMessageCount:" +
                                             QString::number(cfg.defaultSendMessageCount);

    // A message counts as failed when its msgState equals the name of the error state.
    std::vector<const ChatMessage *> kept; // T: the conversation without its failed messages
    kept.reserve(size_t(conversation.size()));
    for (int i = 0; i < conversation.size(); ++i) {
        const ChatMessage &message = conversation.at(i);
        if (message.value(ChatMessage::kMsgState) != messageStateName(MessageState::error))
            kept.push_back(&message);
    }
    qCDebug(lcGptController).noquote() << "消息截取: tempMessages=>" + dumped(toJson(kept));

    std::vector<const ChatMessage *> context;
    const qint64 count = cfg.defaultSendMessageCount;
    const auto length = qint64(kept.size());
    // Example: 10 kept, count 4, incloudFirstMessage set gives the first message plus messages 6
    // to 9, five in all. Since count < length, the last `count` start at index 1 or later, so the
    // first is never taken twice.
    if (count > 0 && count < length) {
        if (cfg.incloudFirstMessage)
            context.push_back(kept.front());
        context.insert(context.end(), kept.end() - count, kept.end());
    } else if (length >= 2 && !cfg.incloudFirstMessage) {
        context.assign(kept.begin() + 1, kept.end());
    } else {
        context = kept;
    }

    const QString lastBefore = conversation.isEmpty() ? QString() : dumped(conversation.last().toJson());
    qCInfo(lcGptController).noquote() << "hidePrompt " + cfg.hidePrompt;
    qCDebug(lcGptController).noquote() << "修改前最后的消息 " + lastBefore;
    qCDebug(lcGptController).noquote() << "JSON string: " + dumped(toJson(context));

    std::vector<openai::ChatMessage> copies;
    copies.reserve(context.size());
    for (const ChatMessage *message : context) {
        openai::ChatMessage copy;
        copy.reserve(message->fields().size());
        // The display keys are left out; every other key keeps its order.
        for (const auto &[key, value] : message->fields()) {
            if (key != ChatMessage::kHide && key != ChatMessage::kMsgState && key != ChatMessage::kErrMsg)
                copy.emplace_back(key, value);
        }
        copies.push_back(std::move(copy));
    }
    // hidePrompt goes in front of the newest copy's content, or becomes its content when it has
    // none.
    if (!copies.empty()) {
        openai::ChatMessage &newest = copies.back();
        auto content = std::find_if(newest.begin(), newest.end(),
                                    [](const auto &field) { return field.first == ChatMessage::kContent; });
        if (content != newest.end())
            content->second = cfg.hidePrompt + content->second;
        else
            newest.emplace_back(ChatMessage::kContent, cfg.hidePrompt);
    }
    qCDebug(lcGptController).noquote() << "修改后最后的消息 " + lastBefore;
    return copies;
}

} // namespace talvora
