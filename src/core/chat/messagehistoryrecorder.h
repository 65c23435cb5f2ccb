#pragma once

#include "chat/chatmessage.h"
#include "storage/kvfile.h"

#include <QMetaObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace talvora {

class HistoryListModel;
class MessageListModel;
class StorageBox;

// What the recorder needs of the controller whose conversation it records.
class RecordedConversation {
public:
    virtual ~RecordedConversation() = default;
    // The configuration's identity: the stored entry's "configUniqueKey".
    virtual QString configUniqueKey() const = 0;
    // When true the conversation is neither restored nor stored.
    virtual bool disableHistory() const = 0;
    // The current conversation, as it is.
    virtual MessageListModel &messageList() = 0;
    // The current conversation as the controller's `messages` read gives it: when it is empty and the configuration
    // has a prompt, the prompt message is added first.
    virtual MessageListModel &messagesForRecording() = 0;
    // The archived conversations.
    virtual HistoryListModel &historyList() = 0;
};

// Restores a controller's conversation and archived conversations from the user's box when the controller is made,
// and writes them back after every change of either list (each streamed piece of an answer included), into the
// box's value "messageHistoryRecorder" (see ConversationStore). A configuration with disableHistory is neither
// restored nor stored.
//
// The recorder runs on the UI thread; a change is stored within the change's own signal.
class MessageHistoryRecorder {
public:
    // The box to record into: asked at each use, so it is the signed-in user's box of that moment. Null: nothing is
    // read or written.
    using BoxSource = std::function<std::shared_ptr<StorageBox>()>;
    // The signed-in user's box of AppCoreService.
    static BoxSource userBoxSource();

    // Keeps the controller (which must outlive the recorder or dispose it first) and, unless its configuration has
    // disableHistory, runs loadHistory().
    explicit MessageHistoryRecorder(RecordedConversation &controller, BoxSource boxSource = userBoxSource());
    ~MessageHistoryRecorder();
    MessageHistoryRecorder(const MessageHistoryRecorder &) = delete;
    MessageHistoryRecorder &operator=(const MessageHistoryRecorder &) = delete;

    // Restores both lists from the stored entry (creating the entry when there is none), then records every change.
    void loadHistory();
    // Updates the configuration's entry with the lists given and writes the whole stored value.
    void saveMessage(const std::optional<Conversation> &message = std::nullopt,
        const std::optional<std::vector<Conversation>> &historyMessage = std::nullopt);
    // Ends the recording; later changes of the lists are not stored.
    void dispose();

    bool isRecording() const;

private:
    // A list's JSON text in groups of shared pieces; nullopt: not given.
    using Pieces = std::optional<std::vector<storage::SharedPieces>>;
    void save(Pieces message, Pieces historyMessage);

    RecordedConversation &m_controller;
    QMetaObject::Connection m_historyWorker;
    QMetaObject::Connection m_messageWorker;
    BoxSource m_boxSource;
};

} // namespace talvora
