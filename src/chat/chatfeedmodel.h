#pragma once

#include "chat/baseaicontroller.h"

#include <QAbstractListModel>
#include <QMetaObject>
#include <QPointer>
#include <QQuickWindow>
#include <QtQml/qqml.h>

#include <vector>

namespace talvora {

// The rows of a chat window's message list as one flat list, so that a single virtualized ListView draws the whole
// window and only the visible rows get delegates:
//
//   row 0                      the tips card
//   row 1                      an empty separator (between the tips card and the first conversation)
//   for every archived conversation, oldest first:
//                              its messages, then a "rule" separator (the restart rule before the next conversation)
//   then                       the messages of the current conversation
//
// The model follows the controller's `history` and current conversation with fine-grained changes: a message that
// changes (a streamed piece) changes its one row; appended or removed messages insert or remove their rows; an
// archived conversation inserts its messages and its rule in front of the current conversation. After an archive
// (`messagesChanged`) the model reads `messages` again, which seeds the configuration's prompt into the emptied
// conversation, as every view of the conversation does.
//
// contentChanged() is emitted once after every change of the rows (for the list's follow-the-end logic).
class ChatFeedModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(talvora::BaseAIController *controller READ controller WRITE setController NOTIFY controllerChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Roles {
        KindRole = Qt::UserRole + 1, // "tips", "separator" or "message"
        RuleRole,                    // separators: true for the rule between two conversations, false for the empty one
        TipsRole,                    // the tips card: the configuration's tips text
        RoleRole,                    // messages: the "role" text, "null" when the key is missing
        ContentRole,                 // the "content" text, "null" when missing
        HideRole,                    // the "hide" text, "null" when missing
        MsgStateRole,                // the "msgState" text; undefined when missing
        ErrMsgRole,                  // the "errMsg" text; undefined when missing
        IsAssistantRole,             // role is "assistant"
        ConversationRole,            // the archived conversation's index, -1 for the current one
        MessageIndexRole,            // the message's index in its conversation
    };
    Q_ENUM(Roles)

    explicit ChatFeedModel(QObject *parent = nullptr);
    ~ChatFeedModel() override;

    BaseAIController *controller() const { return m_controller; }
    void setController(BaseAIController *controller);

    int count() const { return rowCount(); }
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The first row of the current conversation (rowCount() when it has no messages).
    int currentConversationStart() const { return m_currentStart; }

Q_SIGNALS:
    void controllerChanged();
    void countChanged();
    void contentChanged();

private:
    // The message at a row: the archived conversation (-1: current) and the index in it; false for other rows.
    struct MessageRef {
        int conversation = -1;
        int index = -1;
    };
    bool messageAt(int row, MessageRef &ref) const;
    void resetTo(BaseAIController *controller);
    const ChatMessage *messageFor(const MessageRef &ref) const;
    // Recomputes the first rows of the archived conversations and of the current one from the history.
    void layoutHistory();
    void connectSources();
    void disconnectSources();
    void afterChange(bool countChanged);

    // History
    void onHistoryInserted(int first, int last);
    void onHistoryAboutToBeReset();
    void onHistoryReset();
    // Current conversation
    void onMessagesAboutToBeInserted(int first, int last);
    void onMessagesInserted();
    void onMessagesAboutToBeRemoved(int first, int last);
    void onMessagesRemoved();
    void onMessagesDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight);
    void onMessagesAboutToBeReset();
    void onMessagesReset();
    void onArchived();

    QPointer<BaseAIController> m_controller;
    std::vector<QMetaObject::Connection> m_connections;
    // The first row of each archived conversation's messages; its rule follows its last message.
    std::vector<int> m_historyStarts;
    int m_currentStart = 0;
    // The number of current messages the rows show (kept apart from the source so that the rows stay consistent
    // between a source's about-to and done signals).
    int m_currentCount = 0;
    int m_pendingCurrentCount = 0;
    bool m_resettingMessages = false;
};

// Calls back once after the next frame of a window has been drawn: request() any number of times before that frame,
// frameDrawn() is emitted once (on the thread of this object). With no window, it is emitted from the event loop.
class NextFrame : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickWindow *window READ window WRITE setWindow NOTIFY windowChanged)
    Q_PROPERTY(bool pending READ pending NOTIFY pendingChanged)

public:
    explicit NextFrame(QObject *parent = nullptr);
    ~NextFrame() override;

    QQuickWindow *window() const { return m_window; }
    void setWindow(QQuickWindow *window);
    bool pending() const { return m_pending; }

    Q_INVOKABLE void request();

Q_SIGNALS:
    void windowChanged();
    void pendingChanged();
    void frameDrawn();

private:
    void fire();

    QPointer<QQuickWindow> m_window;
    QMetaObject::Connection m_connection;
    bool m_pending = false;
};

} // namespace talvora
