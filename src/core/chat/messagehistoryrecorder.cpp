#include "chat/messagehistoryrecorder.h"

#include "appcoreservice.h"
#include "chat/conversationstore.h"
#include "chat/historylistmodel.h"
#include "chat/messagelistmodel.h"
#include "locator.h"
#include "storage/storagebox.h"

#include <QLoggingCategory>

namespace talvora {

Q_LOGGING_CATEGORY(lcRecorder, "talvora.chat.recorder")

namespace {

    std::shared_ptr<const std::string> shared(std::string text)
    {
        return std::make_shared<const std::string>(std::move(text));
    }

} // namespace

MessageHistoryRecorder::BoxSource MessageHistoryRecorder::userBoxSource()
{
    return [] {
        auto *core = ServiceLocator::instance().tryFind<AppCoreService>();
        return core ? core->userBox() : std::shared_ptr<StorageBox>();
    };
}

MessageHistoryRecorder::MessageHistoryRecorder(RecordedConversation &controller, BoxSource boxSource)
    : m_controller(controller)
    , m_boxSource(std::move(boxSource))
{
    if (!m_controller.disableHistory())
        loadHistory();
}

MessageHistoryRecorder::~MessageHistoryRecorder()
{
    dispose();
}

bool MessageHistoryRecorder::isRecording() const
{
    return bool(m_messageWorker) || bool(m_historyWorker);
}

void MessageHistoryRecorder::loadHistory()
{
    const auto box = m_boxSource ? m_boxSource() : nullptr;
    if (box) {
        ConversationStore &store = ConversationStore::of(*box);
        const auto stored = store.entryCount() > 0 ? store.find(m_controller.configUniqueKey()) : std::nullopt;
        if (!stored) {
            saveMessage();
        } else {
            m_controller.messageList().resetTo(stored->message);
            m_controller.historyList().resetTo(stored->historyMessage);
        }
    } else {
        qCWarning(lcRecorder) << "no user box: the conversation is not restored";
    }

    MessageListModel &messages = m_controller.messagesForRecording();
    HistoryListModel &history = m_controller.historyList();
    dispose();
    m_messageWorker = QObject::connect(
        &messages, &MessageListModel::changed, [this, &messages] { save(shared(messages.toJsonText()), nullptr); });
    m_historyWorker = QObject::connect(
        &history, &HistoryListModel::changed, [this, &history] { save(nullptr, shared(history.toJsonText())); });
}

void MessageHistoryRecorder::saveMessage(
    const std::optional<Conversation> &message, const std::optional<std::vector<Conversation>> &historyMessage)
{
    save(message ? shared(conversationToJsonText(*message)) : nullptr,
        historyMessage ? shared(conversationsToJsonText(*historyMessage)) : nullptr);
}

void MessageHistoryRecorder::save(
    std::shared_ptr<const std::string> message, std::shared_ptr<const std::string> historyMessage)
{
    const auto box = m_boxSource ? m_boxSource() : nullptr;
    if (!box) {
        qCWarning(lcRecorder) << "no user box: the conversation is not stored";
        return;
    }
    ConversationStore::of(*box).save(m_controller.configUniqueKey(), std::move(message), std::move(historyMessage));
}

void MessageHistoryRecorder::dispose()
{
    QObject::disconnect(m_messageWorker);
    m_messageWorker = {};
    QObject::disconnect(m_historyWorker);
    m_historyWorker = {};
}

} // namespace talvora
