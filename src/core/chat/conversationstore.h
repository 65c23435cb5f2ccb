#pragma once

#include "chat/chatmessage.h"
#include "chat/storedhistory.h"
#include "storage/kvfile.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace talvora {

class StorageBox;
struct ConversationIndex;

// The stored conversations of one user box: the value "messageHistoryRecorder", a JSON array with one entry per
// configuration, {"configUniqueKey", "historyMessage", "message"}, in the order the entries were created.
//
// The value is read once per box without building its objects (see indexConversations): each entry is kept as the
// text of each of its keys, in groups of shared pieces whose concatenation is exactly what dump() of the array writes.
// Texts read from the box are the box's own pieces, shared, so the stored conversations are in memory once. An
// entry's current conversation is parsed only when a window asks for it (find); its archived conversations stay as
// their shared text until the window shows them (StoredHistory). A change replaces only the groups of the value it
// touches, and the box gets the whole value as groups that its writer thread joins: the entries before the changed
// one, the changed entry's groups and the entries after it. While one entry keeps changing (a streamed answer) the
// two outer groups are handed over again as they are, so the cost of a change on the calling thread grows neither
// with everything else stored nor with the changed conversation. The text the box holds is byte for byte what
// parsing the stored value, changing the entry and dump() of the whole array would give.
//
// A stored value that cannot be read (not JSON, not an array, an entry that is not a valid entry) never stops the
// program: its text is first copied under a key of its own ("messageHistoryRecorder.unreadable-<time>"), the
// readable entries are used, and an error toast says so once.
//
// When the value is written by someone else (the box erased, a put of the key), the next use reads it again.
// One per box (a companion of the box), used on the box's thread.
class ConversationStore {
public:
    static inline const std::string kKey = "messageHistoryRecorder";
    static inline const std::string kUnreadablePrefix = "messageHistoryRecorder.unreadable-";
    static inline const QString kUnreadableToast = QStringLiteral("Some stored chats could not be read.");

    explicit ConversationStore(StorageBox &box);
    ConversationStore(const ConversationStore &) = delete;
    ConversationStore &operator=(const ConversationStore &) = delete;

    // The store of `box` (made on first use).
    static ConversationStore &of(StorageBox &box);

    struct StoredConversation {
        Conversation message;
        // Kept as the stored text until a window shows a conversation of it.
        StoredHistory historyMessage;
    };

    // Reads the stored value if it was not read yet (or was written by someone else since).
    void load();
    // The same, reading the text on a worker thread; resumes on the calling thread once the store is current.
    QCoro::Task<void> loadAsync();
    int entryCount();
    // The first entry of the configuration, as new lists; nullopt when there is none.
    std::optional<StoredConversation> find(const QString &configUniqueKey);
    // A JSON text given as the concatenation of groups of shared pieces; nullopt: not given.
    using Pieces = std::optional<std::vector<storage::SharedPieces>>;
    // The pieces of one text.
    static std::vector<storage::SharedPieces> piecesOf(std::string text);
    static std::vector<storage::SharedPieces> piecesOf(storage::SharedText text);

    // Updates the configuration's entry and writes the whole value: when there is no entry yet, one with two empty
    // arrays is appended and written first. `message` and `historyMessage` are the new lists as JSON texts (as
    // dump() writes them) in pieces, nullopt when not given; with neither the entry is written back unchanged.
    void save(const QString &configUniqueKey, Pieces message, Pieces historyMessage);

    // The key the last unreadable value was copied to; empty when the value was readable.
    const std::string &unreadableKey() const { return m_unreadableKey; }

private:
    // One key of an entry: `head` is the text before its value (`{"name":` for the first key, `,"name":` for the
    // others), `value` the value's text in groups of pieces.
    struct Field {
        std::string name;
        storage::SharedPieces head;
        std::vector<storage::SharedPieces> value;
    };
    struct Entry {
        std::string key; // "configUniqueKey"
        std::vector<Field> fields;
        const Field *find(const std::string &name) const;
        // Appends the entry's text as groups ("}" last).
        void appendGroups(std::vector<storage::SharedPieces> &groups) const;
    };

    void ensureCurrent();
    void readStored();
    // Takes what reading the value at box revision `revision` found.
    void adopt(ConversationIndex index, quint64 revision);
    // Copies the stored text under a key of its own and says so once.
    void keepUnreadable(const QString &why);
    // Drops the entry at `index` whose lists turned out unreadable when parsed (its text is kept aside first).
    void dropUnreadableEntry(size_t index, const QString &why);
    int indexOf(const std::string &key) const;
    // Puts `value` as the value of `name` in the entry (in place, or as its last key).
    static void setValue(Entry &entry, const std::string &name, std::vector<storage::SharedPieces> value);
    // Writes the whole value after a change of the entry at `changed`.
    void publish(size_t changed);

    StorageBox &m_box;
    bool m_loaded = false;
    quint64 m_revision = 0; // the box's revision of the key when it was last read or written here
    std::vector<Entry> m_entries;
    // The groups of pieces around the entry at m_splitAt, as the last write made them; none when m_splitAt is npos.
    size_t m_splitAt = std::string::npos;
    storage::SharedPieces m_before;
    storage::SharedPieces m_after;
    std::string m_unreadableKey;
};

} // namespace talvora
