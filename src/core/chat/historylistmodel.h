#pragma once

#include "chat/chatmessage.h"
#include "chat/storedhistory.h"

#include <QAbstractListModel>

#include <vector>

namespace talvora {

// The archived conversations of a chat window, oldest first. Conversations restored from the store stay as their
// stored text (shared with the store) and an outline of their messages until one of their messages is asked for.
class HistoryListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ size NOTIFY changed)

public:
    enum Roles {
        MessagesRole = Qt::UserRole + 1, // the conversation as a list of maps
        MessageCountRole,
    };
    Q_ENUM(Roles)

    explicit HistoryListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    int size() const { return int(m_conversations.size()); }
    bool isEmpty() const { return m_conversations.empty(); }
    // The messages of a conversation, made from its stored text the first time they are asked for.
    const Conversation &at(int index) const;
    int messageCount(int index) const;
    // What laying out a message needs, read without making the conversation's messages.
    MessageOutline outline(int conversation, int message) const;
    // Whether the messages of a conversation have been made (or were given).
    bool isRead(int index) const { return m_conversations.at(size_t(index)).messages.has_value(); }
    // Every conversation's messages (each made as at() makes it).
    std::vector<Conversation> conversations() const;
    nlohmann::ordered_json toJson() const;
    // The text of toJson() as dump() writes it.
    std::string toJsonText() const;
    // The same as one shared text: the conversations not read yet refer to it from now on, so the text they were
    // restored from can go once the store lets go of it.
    storage::SharedText sharedJsonText();

    void append(Conversation conversation);
    void resetTo(std::vector<Conversation> conversations);
    void resetTo(StoredHistory stored);

Q_SIGNALS:
    // Once per operation, after the model signals.
    void changed();

private:
    struct Archived {
        // Made (or given); until then the conversation is `span` of `text`.
        std::optional<Conversation> messages;
        storage::SharedText text;
        StoredHistory::Span span;
    };
    void appendJsonText(std::string &out, const Archived &conversation) const;
    // The text of toJson(); `starts` (when given) gets where each conversation's text begins in it.
    std::string jsonText(std::vector<size_t> *starts) const;

    mutable std::vector<Archived> m_conversations;
};

} // namespace talvora
