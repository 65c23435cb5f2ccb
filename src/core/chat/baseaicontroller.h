#pragma once

#include "chat/aicontrollerconfig.h"
#include "chat/historylistmodel.h"
#include "chat/messagehistoryrecorder.h"
#include "chat/messagelistmodel.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace talvora {

// What every chat window's AI controller has: the window's configuration, its current conversation (`messages`),
// its archived conversations (`history`), its input text and the header texts, plus the small list operations
// with which requests write their answers back.
//
// Requests address the messages they write by identity (the ids of MessageListModel), never by position: a piece,
// an answer or a failure mark for a message that is gone (the conversation was archived, the window closed) is
// dropped and never lands on a message of another exchange.
//
// A controller records its lists into the user's box from construction (MessageHistoryRecorder); `close()` and the
// controller's destruction end the recording. Neither cancels requests: a request still running finds the
// controller gone (or its messages gone) and drops what comes.
class BaseAIController : public QObject, public RecordedConversation {
    Q_OBJECT
    Q_PROPERTY(QString emojiIcon READ emojiIcon WRITE setEmojiIcon NOTIFY emojiIconChanged)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(QString describe READ describe WRITE setDescribe NOTIFY describeChanged)
    Q_PROPERTY(QString input READ input WRITE setInput NOTIFY inputChanged)
    // Reading it seeds an empty conversation with the configuration's prompt (see messages()).
    Q_PROPERTY(talvora::MessageListModel *messages READ messages NOTIFY messagesChanged)
    Q_PROPERTY(talvora::HistoryListModel *history READ history CONSTANT)
    Q_PROPERTY(QString uniqueKey READ configUniqueKey CONSTANT)
    Q_PROPERTY(QString serviceType READ serviceType NOTIFY configChanged)
    Q_PROPERTY(QString tips READ tips NOTIFY configChanged)
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY recordingChanged)

public:
    using MessageId = MessageListModel::MessageId;

    ~BaseAIController() override;

    // The window's configuration: the very element of the chat list (or the translation panel's own).
    const std::shared_ptr<AIControllerConfig> &config() const { return m_config; }

    QString emojiIcon() const { return m_emojiIcon; }
    QString title() const { return m_title; }
    QString describe() const { return m_describe; }
    QString input() const { return m_input; }
    void setEmojiIcon(const QString &emojiIcon);
    void setTitle(const QString &title);
    void setDescribe(const QString &describe);
    void setInput(const QString &input);

    QString serviceType() const { return m_config->serviceType; }
    QString tips() const { return m_config->tips; }

    // The `messages` read: the current conversation. When it is empty and the configuration has a prompt, the
    // prompt is first sent as content (a user message; no request).
    MessageListModel *messages();
    // The archived conversations, oldest first.
    HistoryListModel *history() { return &m_history; }
    // The current conversation without seeding.
    const MessageListModel &conversation() const { return m_messages; }

    // Appends a user message with the input text and starts the window's request (see the subclasses).
    Q_INVOKABLE void send();
    // Appends a user message with `content`; starts no request.
    void send(const QString &content);

    // Appends {"role": "assistant", "content": ""}; yields the new message's id.
    MessageId addAssistantPlaceholder();
    // The "content" of the last message, or "" (also for an empty conversation).
    QString lastMessageContent() const;

    // "New Chat": appends a copy of the conversation to `history`, then empties the conversation. Replies still
    // streaming into the archived conversation are dropped from here on.
    Q_INVOKABLE void archiveConversation();

    // Ends the recording; what is stored stays. Requests are not cancelled.
    Q_INVOKABLE void close();
    bool isRecording() const;

    // The config editor changed fields of the configuration in place: views of `tips` and `serviceType` re-read.
    Q_INVOKABLE void notifyConfigChanged();

    // RecordedConversation
    QString configUniqueKey() const override { return m_config->uniqueKey(); }
    bool disableHistory() const override { return m_config->disableHistory; }
    MessageListModel &messageList() override { return m_messages; }
    MessageListModel &messagesForRecording() override { return *messages(); }
    HistoryListModel &historyList() override { return m_history; }

Q_SIGNALS:
    void emojiIconChanged();
    void titleChanged();
    void describeChanged();
    void inputChanged();
    // The conversation was emptied by an archive: a view re-reads `messages` (which seeds the prompt again).
    void messagesChanged();
    void configChanged();
    void recordingChanged();

protected:
    // Steps 1-3 of the construction: the configuration and the header texts. The subclass then makes the recorder
    // with startRecording() as its last step (the recorder's first read may send the prompt, which needs the
    // subclass's send).
    explicit BaseAIController(std::shared_ptr<AIControllerConfig> config, QObject *parent = nullptr);
    void startRecording();

    // Appends the user message (`content`, or the input text when none is given) and, without content, starts the
    // request. Then stamps the configuration's last message time.
    virtual void sendMessage(const std::optional<QString> &content) = 0;
    // Stamps the configuration with the time of this send; the chat list re-sorts 500 ms later.
    void stampLastMessageTime();

    MessageListModel m_messages;
    HistoryListModel m_history;

private:
    std::shared_ptr<AIControllerConfig> m_config;
    QString m_emojiIcon;
    QString m_title;
    QString m_describe;
    QString m_input;
    // Declared after the lists it watches, so it goes first.
    std::unique_ptr<MessageHistoryRecorder> m_recorder;
};

} // namespace talvora
