/*
 * Restores a controller's current and archived conversations from the user's storage box and
 * writes them back whenever either list changes. The constructor loads unless history is disabled.
 * loadHistory reads the entry stored under the controller's configuration key, then connects both
 * lists' changed signals to save. Each read or write asks the box source again, so it uses
 * whatever box the source yields at that moment; a missing box only logs a warning. dispose cuts
 * both connections, and the destructor runs it.
 */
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

MessageHistoryRecorder::BoxSource MessageHistoryRecorder::userBoxSource()
{
    // The service is looked up at each call, not once, so the box follows AppCoreService's current
    // userBox; with no service registered the result is null.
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
    // Both connections are set together by loadHistory and cleared together by dispose.
    return bool(m_messageWorker) || bool(m_historyWorker);
}

void MessageHistoryRecorder::loadHistory()
{
    const auto box = m_boxSource ? m_boxSource() : nullptr;
    if (box) {
        ConversationStore &store = ConversationStore::of(*box);
        // find is only asked when the store holds entries; with no entry for this key, saveMessage
        // writes one with neither list given.
        auto stored = store.entryCount() > 0 ? store.find(m_controller.configUniqueKey()) : std::nullopt;
        if (!stored) {
            saveMessage();
        } else {
            // resetTo emits changed, but the connections are not made yet, so restoring does not
            // store the lists straight back.
            m_controller.messageList().resetTo(std::move(stored->message));
            m_controller.historyList().resetTo(std::move(stored->historyMessage));
        }
    } else {
        qCWarning(lcRecorder) << "no user box: the conversation is not restored";
    }

    MessageListModel &messages = m_controller.messagesForRecording();
    HistoryListModel &history = m_controller.historyList();
    // Disconnecting first means a second loadHistory leaves one connection per list, not two that
    // would store each change twice.
    dispose();
    // The conversation goes as the list's pieces, so a streamed piece costs neither joining nor copying the rest.
    m_messageWorker = QObject::connect(
        &messages, &MessageListModel::changed, [this, &messages] { save(messages.toJsonPieces(), std::nullopt); });
    // The conversations not read yet refer to the text written, not to the one they were restored from.
    m_historyWorker = QObject::connect(&history, &HistoryListModel::changed, [this, &history] {
        // Each connection gives only its own list and nullopt for the other, so a change writes
        // just the list that changed.
        save(std::nullopt, ConversationStore::piecesOf(history.sharedJsonText()));
    });
}

void MessageHistoryRecorder::saveMessage(
    const std::optional<Conversation> &message, const std::optional<std::vector<Conversation>> &historyMessage)
{
    using Pieces = ConversationStore::Pieces;
    // Each given list becomes JSON text and then pieces; a list not given stays nullopt.
    save(message ? Pieces(ConversationStore::piecesOf(conversationToJsonText(*message))) : std::nullopt,
        historyMessage ? Pieces(ConversationStore::piecesOf(conversationsToJsonText(*historyMessage)))
                       : std::nullopt);
}

void MessageHistoryRecorder::save(Pieces message, Pieces historyMessage)
{
    // The box is asked again here rather than kept, so a write after the user changes goes to the
    // new box.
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
