#pragma once

#include "chat/baseaicontroller.h"
#include "markdownblockmodel.h"

#include <QAbstractListModel>
#include <QMetaObject>
#include <QPointer>
#include <QQuickWindow>
#include <QtQml/qqml.h>

#include <memory>
#include <unordered_map>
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
// A message is one row, unless it is long (more than kSliceThreshold characters): then it is one row per top-level
// block of its markdown, a code block one row per piece of lines, so that a long answer costs the list only the rows
// on screen. Each row of a message carries its `part` of the bubble ("whole", or "top", "middle", "bottom").
// An answer that grows long while it is shown keeps the blocks it had then in the row it began in (its first row,
// `blockLimit` blocks), and only the blocks it gains get rows of their own: the rows on screen stay as they are
// instead of all being made again in one frame.
//
// The markdown of a message lives in a MarkdownBlockModel that the feed owns (`document`): made when a row of the
// message is first shown (or, for a long message, when the message is laid out), kept while a view holds it
// (retainDocument / releaseDocument) and for a while after. A streamed piece is appended to the message's document
// and the documents are brought up to date once per frame of `window`; the text of a message never passes through
// a string of QML.
//
// The model follows the controller's `history` and current conversation with fine-grained changes: a piece that
// grows a message changes no row (its document changes); a long message that gains a block gains rows at its end;
// appended or removed messages insert or remove their rows; an archived conversation inserts its rows in front of
// the current conversation. After an archive (`messagesChanged`) the model reads `messages` again, which seeds the
// configuration's prompt into the emptied conversation, as every view of the conversation does.
//
// contentChanged() is emitted once after every change of the rows or of a shown message (for the list's
// follow-the-end logic), at most once per frame while an answer streams.
class ChatFeedModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(talvora::BaseAIController *controller READ controller WRITE setController NOTIFY controllerChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    // The window whose frames pace the updates of streamed messages; without one they are applied from the event
    // loop.
    Q_PROPERTY(QQuickWindow *window READ window WRITE setWindow NOTIFY windowChanged)
    // The code theme of the documents.
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY darkChanged)

public:
    enum Roles {
        KindRole = Qt::UserRole + 1, // "tips", "separator" or "message"
        RuleRole,                    // separators: true for the rule between two conversations, false for the empty one
        TipsRole,                    // the tips card: the configuration's tips text
        RoleRole,                    // messages: the "role" text, "null" when the key is missing
        ContentRole,                 // the "content" text, "null" when missing (for C++ readers; views use `document`)
        HideRole,                    // the "hide" text, "null" when missing
        MsgStateRole,                // the "msgState" text; undefined when missing
        ErrMsgRole,                  // the "errMsg" text; undefined when missing
        IsAssistantRole,             // role is "assistant"
        ConversationRole,            // the archived conversation's index, -1 for the current one
        MessageIndexRole,            // the message's index in its conversation
        MessageKeyRole,              // a number naming the message while it is in the list (retainDocument, ...)
        PartRole,                    // "whole", "top", "middle" or "bottom": the row's part of the message's bubble
        DocumentRole,                // the message's MarkdownBlockModel (null for hidden messages and other rows)
        BlockRole,                   // the block a row of a long message shows, -1 for a whole message
        PieceFromRole,               // a code block's row: its first piece
        PieceLimitRole,              // a code block's row: how many pieces it shows (-1: all); a row of several
                                     // blocks: how many its last block shows
        CodePartRole,                // a code block's row: "whole", "top", "middle", "bottom" of the code frame
        BlockKindRole,               // the block's kind (MarkdownBlock::kindName), "" for a whole message
        LevelRole,                   // a heading's level
        LanguageRole,                // a code block's language
        ImagesRole,                  // an image block's pictures: {url, alt, title, drawing}
        LastBlockRole,               // the row shows the message's last block
        BlockLimitRole,              // a row of several blocks (BlockRole -1): how many of the first blocks it shows,
                                     // -1 for all (a whole message)
        ViewRole,                    // what the row's delegate is: "tips", "separator", "hidden" (a message that
                                     // takes no space), "message" (a whole message), or a block of a long one:
                                     // "text", "table", "code", "image", "rule"
    };
    Q_ENUM(Roles)

    // A message longer than this (in UTF-16 units) is shown as a row per block.
    static constexpr qsizetype kSliceThreshold = 6000;
    // A long message's code block: pieces per row.
    static constexpr int kPiecesPerRow = 1;
    // Documents that no view holds, kept for views that come back.
    static constexpr int kSpareDocuments = 48;

    explicit ChatFeedModel(QObject *parent = nullptr);
    ~ChatFeedModel() override;

    BaseAIController *controller() const { return m_controller; }
    void setController(BaseAIController *controller);
    QQuickWindow *window() const { return m_window; }
    void setWindow(QQuickWindow *window);
    bool dark() const { return m_dark; }
    void setDark(bool dark);

    int count() const { return rowCount(); }
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The first row of the current conversation (rowCount() when it has no messages).
    int currentConversationStart() const;

    // A view shows the document of this message: it is kept until released as often.
    Q_INVOKABLE void retainDocument(double key);
    Q_INVOKABLE void releaseDocument(double key);
    // The "content" text of the message (for a double tap on its bubble); empty when it is gone.
    Q_INVOKABLE QString messageText(double key) const;
    // The rows of the message (first row, number of rows); {-1, 0} when it is gone.
    Q_INVOKABLE QVariantList rowsOfMessage(double key) const;

    // Brings the streamed messages up to date now (it is done once per frame by itself).
    Q_INVOKABLE void flush();

    // For a selection: the place of a message in the list (-1 when it is gone), the shown messages from one to
    // another in the list's order, and a message's document (made when no view holds it).
    int messageOrder(quint64 key) const;
    std::vector<quint64> shownMessagesBetween(quint64 first, quint64 last) const;
    MarkdownBlockModel *documentOf(quint64 key);
    int documentCount() const { return int(m_documents.size()); }

Q_SIGNALS:
    void controllerChanged();
    void countChanged();
    void contentChanged();
    void windowChanged();
    void darkChanged();
    // A message shown in one row until now is shown a row per block from now on (an answer that grew long).
    void messageShownInParts(double key);

private:
    enum class UnitType : quint8 { Tips, EmptySeparator, Rule, Message };
    // A row of a long message: a block, or pieces of a code block.
    struct Slice {
        int block = 0;
        int pieceFrom = 0;
        int pieceLimit = -1;
        // What the row's delegate reads of the block besides its text.
        MarkdownBlock::Kind kind = MarkdownBlock::Kind::Paragraph;
        int level = 0;
        QString language;
        // The first row of an answer that grew long while shown (block -1): it shows this many of the first blocks,
        // the last of them up to piece `pieceLimit` when that is not -1.
        int blocks = 0;
        bool operator==(const Slice &) const = default;
    };
    // One thing the list shows: the tips card, a separator, or a message (one row, or its slices).
    struct Unit {
        UnitType type = UnitType::Message;
        int conversation = -1; // messages: the archived conversation, -1 for the current one
        int index = -1;        // messages: the index in the conversation
        int firstRow = 0;
        quint64 key = 0;       // messages
        bool hidden = false;   // messages with "hide" "true": one empty row
        std::vector<Slice> slices; // long messages; empty for a message shown in one row
        bool absent = false;   // no rows for a moment, while its rows are replaced
        qsizetype laidOutLength = 0; // messages: the content's length when its rows were last laid out
        // Messages: the blocks of its document then, and the pieces of the last one when it is a code block.
        int laidOutBlocks = 0;
        int laidOutPieces = 0;
        int rows() const { return absent ? 0 : slices.empty() ? 1 : int(slices.size()); }
    };
    struct Document {
        std::unique_ptr<MarkdownBlockModel> model;
        int holders = 0;
        quint64 lastUse = 0;
        bool placeholder = false; // shows "..." for an empty message
        bool dirty = false;       // pieces were appended since the last flush
        bool reread = false;      // the message changed otherwise: read it whole at the flush
        bool pinned = false;      // a long message's: its rows are made from it
        bool orphan = false;      // its message is gone: dropped when the last view lets it go
    };
    static constexpr size_t kNoUnit = size_t(-1);

    void resetTo(BaseAIController *controller);
    void connectSources();
    void disconnectSources();
    void afterChange(bool countChanged);
    // Builds the units (and the long messages' slices) from the controller.
    void buildUnits();
    Unit messageUnit(int conversation, int index) const;
    void renumberFrom(size_t unit);
    int rowTotal() const;
    // The unit showing a row, with the row's slice (-1 for a unit of one row).
    size_t unitAt(int row) const;
    size_t currentUnit(int index) const { return m_currentUnits + size_t(index); }
    const ChatMessage *messageOf(const Unit &unit) const;
    QStringView contentOf(const Unit &unit) const;
    quint64 archivedKey(int conversation, int index) const;
    size_t unitOfKey(quint64 key) const;

    Document *document(quint64 key) const;
    Document &ensureDocument(const Unit &unit) const;
    void setDocumentText(Document &document, const Unit &unit) const;
    void dropDocument(quint64 key);
    void dropSpareDocuments();
    // Slices of a long message from its document, of its blocks from `fromBlock` on.
    // The slices of the blocks from `fromBlock` on, that block's from its piece `firstPiece` on.
    std::vector<Slice> slicesOf(const Unit &unit, int fromBlock, int firstPiece = 0) const;
    // Shown a row per block (with `hidden` as the message's hide mark).
    bool isLong(const Unit &unit, bool hidden) const;
    // Brings the rows of a message in line with its text: slices, rows inserted, removed or changed. A row whose
    // delegate must be of another kind is removed and inserted again. `changed`: the message changed otherwise,
    // every row's roles are read again.
    void relayoutMessage(size_t unit, bool changed = false);
    // The delegate kind of a row of a unit (the "rowType" role).
    static QString rowTypeOf(const Unit &unit, int slice);
    static QString sliceRowType(const Slice &slice);
    void requestFlush();

    // History
    void onHistoryInserted(int first, int last);
    void onHistoryReset();
    // Current conversation
    void onMessagesInserted(const QModelIndex &, int first, int last);
    void onMessagesAboutToBeRemoved(int first, int last);
    void onMessagesRemoved();
    void onMessagesDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight);
    void onContentAppended(int index, qsizetype from);
    void onMessagesAboutToBeReset();
    void onMessagesReset();
    void onArchived();

    QPointer<BaseAIController> m_controller;
    QPointer<QQuickWindow> m_window;
    std::vector<QMetaObject::Connection> m_connections;
    QMetaObject::Connection m_frameConnection;
    bool m_dark = false;
    bool m_flushPending = false;

    std::vector<Unit> m_units;
    // The first unit of the current conversation.
    size_t m_currentUnits = 0;
    // Rows being removed between a source's about-to and done signals.
    std::pair<size_t, size_t> m_removing{0, 0};
    bool m_resettingMessages = false;
    // The key base of each archived conversation (a new one whenever its units are made).
    std::vector<quint64> m_conversationBases;
    quint64 m_nextConversationBase = 0;
    // Messages whose documents or rows wait for the next flush.
    std::vector<quint64> m_dirty;

    mutable std::unordered_map<quint64, Document> m_documents;
    mutable quint64 m_useClock = 0;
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
