#pragma once

#include "chat/chatmessage.h"

#include <QAbstractListModel>

#include <vector>

namespace talvora {

// The archived conversations of a chat window, oldest first.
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
    const Conversation &at(int index) const { return m_conversations.at(size_t(index)); }
    const std::vector<Conversation> &conversations() const { return m_conversations; }
    nlohmann::ordered_json toJson() const;
    // The text of toJson() as dump() writes it.
    std::string toJsonText() const;

    void append(Conversation conversation);
    void resetTo(std::vector<Conversation> conversations);

Q_SIGNALS:
    // Once per operation, after the model signals.
    void changed();

private:
    std::vector<Conversation> m_conversations;
};

} // namespace talvora
