#pragma once

#include "chat/historylistmodel.h"
#include "chat/messagehistoryrecorder.h"
#include "chat/messagelistmodel.h"

namespace talvora::test {

// A conversation as the recorder sees it, without a controller: the configuration's key and the two lists.
// (Header only: the storage benchmarks use it too.)
class RecordedChat : public RecordedConversation {
public:
    explicit RecordedChat(QString key)
        : key(std::move(key))
    {
    }
    QString configUniqueKey() const override { return key; }
    bool disableHistory() const override { return false; }
    MessageListModel &messageList() override { return messages; }
    MessageListModel &messagesForRecording() override { return messages; }
    HistoryListModel &historyList() override { return history; }

    QString key;
    MessageListModel messages;
    HistoryListModel history;
};

} // namespace talvora::test
