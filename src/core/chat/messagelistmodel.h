#pragma once

#include "chat/chatmessage.h"
#include "storage/kvfile.h"

#include <QAbstractListModel>

#include <optional>
#include <vector>

namespace talvora {

// The current conversation of a chat window: the list the screens bind to and the history recorder watches.
//
// Every operation is one change: the fine-grained model signals for the rows it touched, then changed() once.
// Operations that find nothing to act on (an index out of range, an id that is gone) change nothing and signal
// nothing; clear() and resetTo() always count as a change.
//
// Each message slot carries an id, given when the message is appended (or put by resetTo) and kept when the
// message in that slot is replaced. A request keeps the id of its message and finds it again by id, wherever it
// moved; once the slot is gone (removed, cleared, reset) operations by that id are dropped.
class MessageListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ size NOTIFY changed)

public:
    using MessageId = quint64;
    // Never the id of a message.
    static constexpr MessageId kNoId = 0;

    enum Roles {
        RoleRole = Qt::UserRole + 1,
        ContentRole,
        HideRole,
        MsgStateRole,
        ErrMsgRole,
        MessageIdRole,
    };
    Q_ENUM(Roles)

    explicit MessageListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    int size() const { return int(m_slots.size()); }
    bool isEmpty() const { return m_slots.empty(); }
    const ChatMessage &at(int index) const { return m_slots.at(size_t(index)).message; }
    const ChatMessage &last() const { return m_slots.back().message; }
    MessageId idAt(int index) const { return m_slots.at(size_t(index)).id; }
    // The position of the message with this id, or -1 when it is gone.
    int indexOf(MessageId id) const;
    std::optional<ChatMessage> byId(MessageId id) const;
    Conversation messages() const;
    nlohmann::ordered_json toJson() const;
    // The text of toJson() as dump() writes it (the pieces of toJsonPieces() joined).
    std::string toJsonText() const;
    // The text of toJson() as three groups of shared pieces, without joining them: the messages before the one
    // changed last ("[" and each message followed by ","), that message, and the messages after it ("," before
    // each, then "]"). Each message's text is kept until the message is replaced (a reply that only grew gets its
    // text by appending the escaped growth), and the two outer groups are kept while only the message between them
    // changes (a streamed reply), so the cost of the pieces after such a change does not grow with the list.
    std::vector<storage::SharedPieces> toJsonPieces() const;

    // Appends the message and returns the id of its slot.
    MessageId append(ChatMessage message);
    // Puts `message` in the slot at `index` (the slot keeps its id). False, and no change, when out of range.
    bool replaceAt(int index, ChatMessage message);
    bool replaceById(MessageId id, ChatMessage message);
    // Appends `text` to the reply with this id, {"role": "assistant", "content"}, in place: the cost is that of the
    // piece, whatever the length of the reply. A message of another shape is replaced by a reply with its content
    // followed by `text`. Signals contentAppended (not dataChanged), then changed(). False when the id is gone.
    bool appendContent(MessageId id, QStringView text);
    bool removeAt(int index);
    bool removeById(MessageId id);
    bool removeLast();
    void clear();
    // Replaces the whole conversation; every message gets a new id.
    void resetTo(Conversation messages);

Q_SIGNALS:
    // Once per operation that changed the list, after the model signals.
    void changed();
    // The "content" of the message at `index` grew in place from `from` (its former length) on.
    void contentAppended(int index, qsizetype from);

private:
    // The JSON text of a reply that grows piece by piece, kept as pieces so that a piece costs what it appends: the
    // frozen chunks, then `open`, then the escaped `pendingHigh` and the closing quote and brace.
    struct GrowingText {
        std::vector<storage::SharedText> chunks;
        std::string open;
        // A high surrogate the content ended with: escaped together with the low surrogate that completes it.
        QString pendingHigh;
    };
    struct Slot {
        MessageId id;
        ChatMessage message;
        mutable storage::SharedText jsonText; // null until asked for
        std::shared_ptr<GrowingText> growing; // set while the message grows by appendContent
    };
    static MessageId nextId();
    const storage::SharedText &jsonTextAt(size_t index) const;
    storage::SharedPieces jsonPiecesAt(size_t index) const;
    // Forgets the groups around the split (the list changed elsewhere than the message at the split).
    void dropGroups() { m_split = kNoSplit; }

    static constexpr size_t kNoSplit = size_t(-1);
    std::vector<Slot> m_slots;
    // The message changed last: the middle group of toJsonPieces().
    size_t m_lastChanged = 0;
    // The groups before and after the message at m_split, as toJsonPieces() last made them; none when kNoSplit.
    mutable size_t m_split = kNoSplit;
    mutable storage::SharedPieces m_before;
    mutable storage::SharedPieces m_after;
};

// A message as a map for the screens.
QVariantMap messageToVariant(const ChatMessage &message);

} // namespace talvora
