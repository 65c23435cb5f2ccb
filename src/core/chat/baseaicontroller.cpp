/*
 * Implements the shared part of a chat window's controller. It holds the shared configuration and
 * copies its header texts at construction, and it routes both send overloads into the subclass's
 * sendMessage. Each setter emits its change signal only on a real change. messages() seeds an
 * empty conversation with the prompt, and archiveConversation moves the conversation into the
 * history. close() and the destructor end the recorder, which is torn down before the lists it
 * watches.
 */
#include "chat/baseaicontroller.h"

#include "chathistoryservice.h"
#include "locator.h"
#include "time/timesource.h"

namespace talvora {

BaseAIController::BaseAIController(std::shared_ptr<AIControllerConfig> config, QObject *parent)
    : QObject(parent)
    , m_messages(this)
    , m_history(this)
    , m_config(std::move(config))
{
    Q_ASSERT(m_config);
    // The header texts are copied only when the configuration has a default title; otherwise
    // title, icon and description all stay empty, even when the configuration has an icon.
    if (!m_config->defaultTitle.isEmpty()) {
        m_title = m_config->defaultTitle;
        m_emojiIcon = m_config->emojiIcon;
        m_describe = m_config->describe;
    }
}

BaseAIController::~BaseAIController()
{
    // The recorder watches the lists: it goes before them.
    m_recorder.reset();
}

void BaseAIController::startRecording()
{
    m_recorder = std::make_unique<MessageHistoryRecorder>(*this);
    Q_EMIT recordingChanged();
}

bool BaseAIController::isRecording() const { return m_recorder && m_recorder->isRecording(); }

void BaseAIController::setEmojiIcon(const QString &emojiIcon)
{
    if (m_emojiIcon == emojiIcon)
        return;
    m_emojiIcon = emojiIcon;
    Q_EMIT emojiIconChanged();
}

void BaseAIController::setTitle(const QString &title)
{
    if (m_title == title)
        return;
    m_title = title;
    Q_EMIT titleChanged();
}

void BaseAIController::setDescribe(const QString &describe)
{
    if (m_describe == describe)
        return;
    m_describe = describe;
    Q_EMIT describeChanged();
}

void BaseAIController::setInput(const QString &input)
{
    if (m_input == input)
        return;
    m_input = input;
    Q_EMIT inputChanged();
}

MessageListModel *BaseAIController::messages()
{
    // Seeding goes through send(content), which the subclass turns into a user message; once it is
    // appended the conversation is no longer empty, so later reads do not seed again until an
    // archive empties it.
    if (m_messages.isEmpty() && !m_config->prompt.isEmpty())
        send(m_config->prompt);
    return &m_messages;
}

void BaseAIController::send() { sendMessage(std::nullopt); }

void BaseAIController::send(const QString &content) { sendMessage(content); }

BaseAIController::MessageId BaseAIController::addAssistantPlaceholder()
{
    return m_messages.append(ChatMessage::assistant(QString()));
}

QString BaseAIController::lastMessageContent() const
{
    return m_messages.isEmpty() ? QString() : m_messages.last().content();
}

void BaseAIController::archiveConversation()
{
    m_history.append(m_messages.messages());
    m_messages.clear();
    Q_EMIT messagesChanged();
}

void BaseAIController::close()
{
    // Before startRecording() there is no recorder, so nothing is ended and no signal is emitted.
    if (!m_recorder)
        return;
    m_recorder->dispose();
    Q_EMIT recordingChanged();
}

void BaseAIController::notifyConfigChanged() { Q_EMIT configChanged(); }

void BaseAIController::stampLastMessageTime()
{
    // When a ChatHistoryService is registered it does the stamping; otherwise the time is written
    // straight into the shared configuration.
    if (auto *chatHistory = ServiceLocator::instance().tryFind<ChatHistoryService>())
        chatHistory->updateLastMessageTime(*m_config);
    else
        m_config->lastMessageTime = timeSource().nowMicrosSinceEpoch(); // no chat list to re-sort
}

} // namespace talvora
