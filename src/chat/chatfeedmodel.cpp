/*
 * Flattens a controller's chat into rows for a QML list: a tips card, a separator, each archived
 * conversation's messages followed by a rule, then the current conversation's messages. Each Unit
 * holds consecutive rows, numbered by renumberFrom. A long message is cut into slices, one row per
 * markdown block or run of code pieces, read from a MarkdownBlockModel cached per message key.
 * Source inserts, removals and resets map straight to row changes. Streamed text only marks
 * documents dirty until flush, run before the next frame, re-parses them and lets relayoutMessage
 * touch only the rows that differ. NextFrame emits frameDrawn after the next swapped frame.
 */
#include "chatfeedmodel.h"

#include <QQmlEngine>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace talvora {

namespace {

// Returned for a role the message lacks, and shown as the text of a message that has no content
// key at all.
const QString kNull = QStringLiteral("null");
// Shown in place of empty content, such as a reply with no text yet; a document holding it is
// flagged as placeholder so that arriving text is read whole.
const QString kPlaceholder = QStringLiteral("...");

QString textOrNull(const ChatMessage &message, QStringView key)
{
    const auto value = message.find(key);
    return value ? *value : kNull;
}

// Keys of archived messages: from here on, a base per archived conversation plus the message's index.
constexpr quint64 kArchivedKeys = quint64(1) << 51;
// Worked example: base 3 and index 5 give 2^51 + 3 * 2^24 + 5, and unitOfKey gets 3 and 5 back by
// division and remainder. This holds while an index stays below 2^24, and current messages are
// told apart by keys below 2^51. Keys reach QML as double, which holds integers exactly up to
// 2^53.
constexpr quint64 kConversationSpan = quint64(1) << 24;

// Three rows give top, middle and bottom; one row, or none, gives whole.
QString partName(int row, int rows)
{
    if (rows <= 1)
        return QStringLiteral("whole");
    if (row == 0)
        return QStringLiteral("top");
    return row == rows - 1 ? QStringLiteral("bottom") : QStringLiteral("middle");
}

} // namespace

ChatFeedModel::ChatFeedModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

ChatFeedModel::~ChatFeedModel()
{
    disconnectSources();
    disconnect(m_frameConnection);
}

void ChatFeedModel::setController(BaseAIController *controller)
{
    // Any other controller, null included, rebuilds every row.
    if (m_controller == controller)
        return;
    resetTo(controller);
}

void ChatFeedModel::setWindow(QQuickWindow *window)
{
    if (m_window == window)
        return;
    // A flush waiting on the old window's afterAnimating is moved to the new window, or to a zero
    // timer without one, so it is neither lost nor left on the old window.
    disconnect(m_frameConnection);
    m_window = window;
    Q_EMIT windowChanged();
    if (m_flushPending) {
        // Cleared first, or requestFlush would see a flush pending and schedule nothing.
        m_flushPending = false;
        requestFlush();
    }
}

void ChatFeedModel::setDark(bool dark)
{
    if (m_dark == dark)
        return;
    m_dark = dark;
    // Cached documents switch theme now; documents made later take m_dark in ensureDocument.
    for (auto &[key, document] : m_documents)
        document.model->setDark(dark);
    Q_EMIT darkChanged();
}

void ChatFeedModel::resetTo(BaseAIController *controller)
{
    beginResetModel();
    disconnectSources();
    m_controller = controller;
    m_units.clear();
    m_currentUnits = 0;
    // The views go with the reset; their documents are not needed any more.
    for (auto it = m_documents.begin(); it != m_documents.end();) {
        // Documents a view still holds survive the reset; their holders release them later.
        if (it->second.holders == 0)
            it = m_documents.erase(it);
        else
            ++it;
    }
    m_dirty.clear();
    if (m_controller) {
        // The read seeds an empty conversation with the configuration's prompt; before connecting, so the seed is
        // part of this reset.
        m_controller->messages();
        buildUnits();
        connectSources();
    }
    endResetModel();
    Q_EMIT controllerChanged();
    // A reset is always reported as a change of the row count.
    afterChange(true);
}

void ChatFeedModel::connectSources()
{
    BaseAIController *controller = m_controller;
    HistoryListModel *history = controller->history();
    // The conversation's model object (what `messages` yields, without seeding).
    auto *messages = const_cast<MessageListModel *>(&controller->conversation());

    // The lambda drops the parent index, which onHistoryInserted does not take.
    m_connections.push_back(connect(history, &QAbstractItemModel::rowsInserted, this,
                                    [this](const QModelIndex &, int first, int last) { onHistoryInserted(first, last); }));
    // The history never removes single conversations; should it, start over.
    m_connections.push_back(connect(history, &QAbstractItemModel::rowsRemoved, this, &ChatFeedModel::onHistoryReset));
    m_connections.push_back(connect(history, &QAbstractItemModel::modelReset, this, &ChatFeedModel::onHistoryReset));

    m_connections.push_back(connect(messages, &QAbstractItemModel::rowsInserted, this,
                                    &ChatFeedModel::onMessagesInserted));
    // The removal is split in two. Rows are announced here, while the units can still be measured,
    // and the units are erased in onMessagesRemoved.
    m_connections.push_back(connect(messages, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                                    [this](const QModelIndex &, int first, int last) {
                                        onMessagesAboutToBeRemoved(first, last);
                                    }));
    m_connections.push_back(connect(messages, &QAbstractItemModel::rowsRemoved, this, &ChatFeedModel::onMessagesRemoved));
    m_connections.push_back(
        connect(messages, &QAbstractItemModel::dataChanged, this, &ChatFeedModel::onMessagesDataChanged));
    // Streamed text arrives as contentAppended; dataChanged is handled as messages put in place of
    // others.
    m_connections.push_back(
        connect(messages, &MessageListModel::contentAppended, this, &ChatFeedModel::onContentAppended));
    m_connections.push_back(
        connect(messages, &QAbstractItemModel::modelAboutToBeReset, this, &ChatFeedModel::onMessagesAboutToBeReset));
    m_connections.push_back(connect(messages, &QAbstractItemModel::modelReset, this, &ChatFeedModel::onMessagesReset));

    m_connections.push_back(
        connect(controller, &BaseAIController::messagesChanged, this, &ChatFeedModel::onArchived));
    m_connections.push_back(connect(controller, &BaseAIController::configChanged, this, [this] {
        // The tips card is always unit 0 and so row 0; only that row is refreshed.
        const QModelIndex tips = index(0);
        Q_EMIT dataChanged(tips, tips, {TipsRole});
        Q_EMIT contentChanged();
    }));
    // (The pointer is already cleared when the controller is destroyed.)
    m_connections.push_back(connect(controller, &QObject::destroyed, this, [this] { resetTo(nullptr); }));
}

void ChatFeedModel::disconnectSources()
{
    for (const auto &connection : m_connections)
        disconnect(connection);
    m_connections.clear();
}

void ChatFeedModel::afterChange(bool countChanged)
{
    if (countChanged)
        Q_EMIT this->countChanged();
    Q_EMIT contentChanged();
}

// --- Units --------------------------------------------------------------------------------------------------------

quint64 ChatFeedModel::archivedKey(int conversation, int index) const
{
    // Bases grow with every build and are never reused here, so the same archived message gets a
    // new key after a history reset.
    return kArchivedKeys + m_conversationBases.at(size_t(conversation)) * kConversationSpan + quint64(index);
}

ChatFeedModel::Unit ChatFeedModel::messageUnit(int conversation, int index) const
{
    Unit unit;
    unit.type = UnitType::Message;
    unit.conversation = conversation;
    unit.index = index;
    // Current messages are keyed by the conversation's own id, which unitOfKey can tell apart only
    // while it stays below kArchivedKeys.
    unit.key = conversation >= 0 ? archivedKey(conversation, index) : m_controller->conversation().idAt(index);
    if (conversation >= 0) {
        // An archived message is laid out from its outline: its conversation is read once a row of it is shown.
        const MessageOutline outline = m_controller->history()->outline(conversation, index);
        unit.hidden = outline.hidden;
        unit.laidOutLength = outline.contentLength;
    } else {
        const ChatMessage *message = messageOf(unit);
        unit.hidden = message && message->find(ChatMessage::kHide) == QLatin1String("true");
        unit.laidOutLength = contentOf(unit).size();
    }
    // A long message gets its slices now. Taking the change mark afterwards makes the next
    // relayout see only blocks changed from here on. A single slice equals the one whole row, so
    // it is dropped.
    if (isLong(unit, unit.hidden)) {
        unit.slices = slicesOf(unit, 0);
        document(unit.key)->model->takeChangedFrom();
        if (unit.slices.size() == 1)
            unit.slices.clear();
    }
    return unit;
}

void ChatFeedModel::buildUnits()
{
    m_units.clear();
    m_conversationBases.clear();
    const HistoryListModel &history = *m_controller->history();
    const MessageListModel &messages = m_controller->conversation();
    // One unit per message and per archived conversation's rule, plus the tips and the separator: no growing.
    size_t count = 2 + size_t(history.size()) + size_t(messages.size());
    for (int c = 0; c < history.size(); ++c)
        count += size_t(history.messageCount(c));
    m_units.reserve(count);
    // Units 0 and 1 are always the tips card and the separator; the configChanged handler relies
    // on the tips being row 0, and unitOfKey starts its search at unit 2.
    m_units.push_back(Unit{UnitType::Tips, -1, -1, 0, 0, false, {}});
    m_units.push_back(Unit{UnitType::EmptySeparator, -1, -1, 0, 0, false, {}});
    for (int c = 0; c < history.size(); ++c) {
        // Each conversation gets a fresh base, so keys from an earlier build find no unit.
        m_conversationBases.push_back(m_nextConversationBase++);
        for (int i = 0; i < history.messageCount(c); ++i)
            m_units.push_back(messageUnit(c, i));
        m_units.push_back(Unit{UnitType::Rule, c, -1, 0, 0, false, {}});
    }
    // m_currentUnits is the index of the first current message, or m_units.size() when the
    // conversation is empty.
    m_currentUnits = m_units.size();
    for (int i = 0; i < messages.size(); ++i)
        m_units.push_back(messageUnit(-1, i));
    renumberFrom(0);
}

void ChatFeedModel::renumberFrom(size_t unit)
{
    // Each firstRow is the previous unit's firstRow plus its rows. A unit of 3 rows starting at
    // row 2 makes the next one start at row 5. Units before `unit` must already be numbered.
    int row = unit == 0 ? 0 : m_units[unit - 1].firstRow + m_units[unit - 1].rows();
    for (size_t i = unit; i < m_units.size(); ++i) {
        m_units[i].firstRow = row;
        row += m_units[i].rows();
    }
}

int ChatFeedModel::rowTotal() const
{
    return m_units.empty() ? 0 : m_units.back().firstRow + m_units.back().rows();
}

size_t ChatFeedModel::unitAt(int row) const
{
    // Binary search on firstRow, which never falls from unit to unit. With firstRows 0, 1, 2 and
    // 5, row 3 finds the unit at 5 and steps back to unit 2. Needs row >= 0; unit 0 starts at row
    // 0.
    const auto it = std::upper_bound(m_units.begin(), m_units.end(), row,
                                     [](int r, const Unit &unit) { return r < unit.firstRow; });
    return size_t(it - m_units.begin()) - 1;
}

size_t ChatFeedModel::unitOfKey(quint64 key) const
{
    if (!m_controller)
        return kNoUnit;
    if (key >= kArchivedKeys) {
        // Decodes base and index as in kConversationSpan. The base is matched to a conversation by
        // linear search, and a base from an earlier build gives kNoUnit.
        const quint64 base = (key - kArchivedKeys) / kConversationSpan;
        const int index = int((key - kArchivedKeys) % kConversationSpan);
        const auto it = std::find(m_conversationBases.begin(), m_conversationBases.end(), base);
        if (it == m_conversationBases.end())
            return kNoUnit;
        const int conversation = int(it - m_conversationBases.begin());
        // The units of archived conversations are in order: find the conversation's first message.
        for (size_t u = 2; u < m_currentUnits; ++u) {
            const Unit &unit = m_units[u];
            if (unit.type == UnitType::Message && unit.conversation == conversation)
                return index < m_controller->history()->messageCount(conversation) ? u + size_t(index) : kNoUnit;
        }
        // Also reached for a conversation that has no message units.
        return kNoUnit;
    }
    // indexOf gives -1 for an unknown key; an index beyond the units also gives kNoUnit.
    const int index = m_controller->conversation().indexOf(key);
    return index < 0 || currentUnit(index) >= m_units.size() ? kNoUnit : currentUnit(index);
}

const ChatMessage *ChatFeedModel::messageOf(const Unit &unit) const
{
    if (unit.type != UnitType::Message || !m_controller)
        return nullptr;
    if (unit.conversation >= 0) {
        const Conversation &conversation = m_controller->history()->at(unit.conversation);
        // An index past the stored messages yields null rather than a read out of range.
        return unit.index < int(conversation.size()) ? &conversation[size_t(unit.index)] : nullptr;
    }
    const MessageListModel &messages = m_controller->conversation();
    return unit.index < messages.size() ? &messages.at(unit.index) : nullptr;
}

QStringView ChatFeedModel::contentOf(const Unit &unit) const
{
    const ChatMessage *message = messageOf(unit);
    // Empty for units that are not messages. The view does not own the text, so it holds only
    // until the message changes.
    return message ? message->view(ChatMessage::kContent) : QStringView();
}

int ChatFeedModel::currentConversationStart() const
{
    // The row where the current conversation begins, or the row count when it has no messages.
    return m_currentUnits < m_units.size() ? m_units[m_currentUnits].firstRow : rowTotal();
}

// --- Documents ----------------------------------------------------------------------------------------------------

ChatFeedModel::Document *ChatFeedModel::document(quint64 key) const
{
    const auto it = m_documents.find(key);
    return it == m_documents.end() ? nullptr : &it->second;
}

ChatFeedModel::Document &ChatFeedModel::ensureDocument(const Unit &unit) const
{
    // operator[] makes an empty entry for a new key, and the model is built once, on first use.
    // Every call counts as a use for dropSpareDocuments.
    Document &document = m_documents[unit.key];
    document.lastUse = ++m_useClock;
    if (!document.model) {
        document.model = std::make_unique<MarkdownBlockModel>();
        document.model->setDark(m_dark);
        // Keeps the QML engine from deleting a model it receives as a QObject through
        // DocumentRole; the map owns it.
        QQmlEngine::setObjectOwnership(document.model.get(), QQmlEngine::CppOwnership);
        setDocumentText(document, unit);
        // A message shown in one row: the blocks it shows now are those that row keeps should it grow long. Not so
        // when it is long already and only waits for its rows to be cut (a view made between a piece and the next
        // layout): every block then gets a row, as when no view is made in between.
        if (unit.slices.empty() && contentOf(unit).size() <= kSliceThreshold)
            document.model->takeChangedFrom();
    }
    return document;
}

void ChatFeedModel::setDocumentText(Document &document, const Unit &unit) const
{
    const ChatMessage *message = messageOf(unit);
    const QStringView content = contentOf(unit);
    // placeholder marks empty content, shown as "...", so that onContentAppended rereads instead
    // of appending to it. dirty and reread clear because the document now holds the whole text.
    document.placeholder = content.isEmpty();
    document.dirty = false;
    document.reread = false;
    // A copy of its own: the message's text keeps growing in place. A message without content reads "null"; an
    // empty one (a reply that has not begun) shows "...".
    if (message && !message->contains(ChatMessage::kContent))
        document.model->setText(kNull);
    else
        document.model->setText(content.isEmpty() ? kPlaceholder : content.toString());
}

void ChatFeedModel::dropDocument(quint64 key)
{
    const auto it = m_documents.find(key);
    if (it == m_documents.end())
        return;
    // A document a view holds is only marked orphan; releaseDocument erases it when its last
    // holder lets go.
    if (it->second.holders == 0)
        m_documents.erase(it);
    else
        it->second.orphan = true;
}

void ChatFeedModel::dropSpareDocuments()
{
    std::vector<std::pair<quint64, quint64>> spare; // last use, key
    for (const auto &[key, document] : m_documents) {
        // Only documents that no view holds and no sliced message pins are candidates.
        if (document.holders == 0 && !document.pinned)
            spare.emplace_back(document.lastUse, key);
    }
    if (spare.size() <= size_t(kSpareDocuments))
        return;
    // Pairs sort by last use first, oldest first. With N spare and kSpareDocuments = L, the N - L
    // least recently used are erased and the L newest stay.
    std::sort(spare.begin(), spare.end());
    for (size_t i = 0; i + size_t(kSpareDocuments) < spare.size(); ++i)
        m_documents.erase(spare[i].second);
}

void ChatFeedModel::retainDocument(double key)
{
    // Keys come from QML as double. A retain made before the document exists counts nothing.
    if (Document *document = this->document(quint64(key)))
        ++document->holders;
}

void ChatFeedModel::releaseDocument(double key)
{
    const auto it = m_documents.find(quint64(key));
    // An unknown key, or a document no one holds, is ignored, so an extra release never takes
    // holders below zero.
    if (it == m_documents.end() || it->second.holders == 0)
        return;
    Document &document = it->second;
    // A release counts as a use, so a document just let go is the last to be dropped.
    document.lastUse = ++m_useClock;
    if (--document.holders == 0) {
        if (document.orphan)
            m_documents.erase(it);
        else
            requestFlush(); // drops spare documents there, never while views are being made
    }
}

QString ChatFeedModel::messageText(double key) const
{
    const size_t unit = unitOfKey(quint64(key));
    // An empty string for a key that no longer has a unit.
    return unit == kNoUnit ? QString() : contentOf(m_units[unit]).toString();
}

int ChatFeedModel::messageOrder(quint64 key) const
{
    const size_t unit = unitOfKey(key);
    // The unit index orders messages across the whole feed, archived before current; -1 for an
    // unknown key.
    return unit == kNoUnit ? -1 : int(unit);
}

std::vector<quint64> ChatFeedModel::shownMessagesBetween(quint64 first, quint64 last) const
{
    std::vector<quint64> keys;
    const size_t from = unitOfKey(first);
    const size_t to = unitOfKey(last);
    // Empty when either end is unknown; with `first` after `last` the loop runs zero times.
    if (from == kNoUnit || to == kNoUnit)
        return keys;
    for (size_t u = from; u <= to; ++u) {
        const Unit &unit = m_units[u];
        // Leaves out hidden messages and units marked absent while relayoutMessage swaps their
        // rows.
        if (unit.type == UnitType::Message && !unit.hidden && !unit.absent)
            keys.push_back(unit.key);
    }
    return keys;
}

MarkdownBlockModel *ChatFeedModel::documentOf(quint64 key)
{
    const size_t unit = unitOfKey(key);
    // Unlike document(), this makes the document when there is none.
    return unit == kNoUnit ? nullptr : ensureDocument(m_units[unit]).model.get();
}

QVariantList ChatFeedModel::rowsOfMessage(double key) const
{
    const size_t unit = unitOfKey(quint64(key));
    // [-1, 0] for an unknown key; otherwise the first row and the number of rows.
    if (unit == kNoUnit)
        return {-1, 0};
    return {m_units[unit].firstRow, m_units[unit].rows()};
}

bool ChatFeedModel::isLong(const Unit &unit, bool hidden) const
{
    if (unit.type == UnitType::Message && unit.conversation >= 0 && m_controller) {
        // Archived: from the outline, without reading the conversation.
        const HistoryListModel &history = *m_controller->history();
        // An index past the outline's messages is never long.
        if (unit.index >= history.messageCount(unit.conversation))
            return false;
        const MessageOutline outline = history.outline(unit.conversation, unit.index);
        // Failed archived messages stay in one row, like current messages in the error state.
        return !hidden && outline.contentLength > kSliceThreshold && !outline.failed;
    }
    if (hidden || contentOf(unit).size() <= kSliceThreshold)
        return false;
    // A failed message keeps its error mark beside one bubble.
    const ChatMessage *message = messageOf(unit);
    return !message || messageStateOf(*message) != MessageState::error;
}

std::vector<ChatFeedModel::Slice> ChatFeedModel::slicesOf(const Unit &unit, int fromBlock, int firstPiece) const
{
    Document &document = ensureDocument(unit);
    // Pinned because a sliced message's rows read blocks from this document by number, so
    // dropSpareDocuments must keep it. relayoutMessage unpins it once the message is no longer
    // long.
    document.pinned = true;
    const MarkdownBlockModel &model = *document.model;
    std::vector<Slice> slices;
    slices.reserve(size_t(qMax(0, model.count() - fromBlock)));
    for (int block = fromBlock; block < model.count(); ++block) {
        const MarkdownBlockPtr b = model.block(block);
        if (!b)
            continue;
        if (block == fromBlock && firstPiece > 0 && b->kind != MarkdownBlock::Kind::Code)
            continue; // shown by the row of the blocks before it
        if (b->kind == MarkdownBlock::Kind::Code) {
            // A code block with no pieces still gets one slice. Were kPiecesPerRow 3, a block of 7
            // pieces would give slices from pieces 0, 3 and 6, each with pieceLimit 3; started at
            // firstPiece 3, it gives only 3 and 6.
            const int pieces = qMax(1, model.codePieceCount(block));
            for (int piece = block == fromBlock ? firstPiece : 0; piece < pieces; piece += kPiecesPerRow)
                slices.push_back(Slice{block, piece, kPiecesPerRow, b->kind, b->level, b->language});
        } else {
            // Other blocks take one row each. pieceLimit -1 marks a slice that is not a run of
            // code pieces, which CodePartRole reads as whole.
            slices.push_back(Slice{block, 0, -1, b->kind, b->level, QString()});
        }
    }
    return slices;
}

QString ChatFeedModel::rowTypeOf(const Unit &unit, int slice)
{
    switch (unit.type) {
    case UnitType::Tips: return QStringLiteral("tips");
    case UnitType::EmptySeparator:
    case UnitType::Rule: return QStringLiteral("separator");
    case UnitType::Message: break;
    }
    if (unit.hidden)
        return QStringLiteral("hidden");
    // `slice` must be a row offset within the unit when the unit has slices.
    return unit.slices.empty() ? QStringLiteral("message") : sliceRowType(unit.slices[size_t(slice)]);
}

QString ChatFeedModel::sliceRowType(const Slice &slice)
{
    // A head slice (blocks > 0) shows the opening blocks in the message's own delegate.
    if (slice.blocks > 0)
        return QStringLiteral("message");
    switch (slice.kind) {
    case MarkdownBlock::Kind::Code: return QStringLiteral("code");
    case MarkdownBlock::Kind::Image: return QStringLiteral("image");
    case MarkdownBlock::Kind::Rule: return QStringLiteral("rule");
    case MarkdownBlock::Kind::Table: return QStringLiteral("table");
    default: return QStringLiteral("text");
    }
}

void ChatFeedModel::relayoutMessage(size_t u, bool changed)
{
    Unit &unit = m_units[u];
    const ChatMessage *message = messageOf(unit);
    // Read from the message, not from unit.hidden, which still holds the state of the rows now
    // shown.
    const bool hidden = message && message->find(ChatMessage::kHide) == QLatin1String("true");
    // The new slices are the first `keep` of the present ones followed by `tail`: while an answer streams only its
    // last blocks change, and the slices of the blocks before them stay as they are.
    size_t keep = 0;
    std::vector<Slice> tail;
    // True when one row showed the whole message before this layout. It decides whether the new
    // head keeps what that row showed, and whether messageShownInParts is sent.
    const bool wasWhole = !unit.absent && !unit.hidden && unit.slices.empty();
    // The old length is taken out and the current one stored, so the next layout compares against
    // this one.
    const qsizetype laidOutLength = std::exchange(unit.laidOutLength, contentOf(unit).size());
    const int laidOutBlocks = unit.laidOutBlocks;
    const int laidOutPieces = unit.laidOutPieces;
    // What the rows show from now on, for the next layout.
    const auto rememberLayout = [&unit](const MarkdownBlockModel &model) {
        const int last = model.count() - 1;
        const MarkdownBlockPtr block = last >= 0 ? model.block(last) : nullptr;
        unit.laidOutBlocks = model.count();
        unit.laidOutPieces = block && block->kind == MarkdownBlock::Kind::Code ? model.codePieceCount(last) : 0;
    };
    if (isLong(unit, hidden)) {
        // Whether a document existed before this call, made by a view or by an earlier layout.
        const bool shown = document(unit.key) != nullptr;
        MarkdownBlockModel &model = *ensureDocument(unit).model;
        rememberLayout(model);
        // First block changed since the mark was last taken; every block before it is as last laid
        // out.
        int from = model.takeChangedFrom();
        // False for a replaced message or one whose hidden state flips; then no head is set and no
        // slice is kept.
        const bool grows = !changed && hidden == unit.hidden;
        // An answer shown in one row that was short when last laid out keeps in that row the blocks it showed
        // unchanged, and of a code block that grows the pieces but its last (`head`); a first row that keeps blocks
        // goes on showing as many of them, whatever changes in them.
        Slice head;
        head.block = -1;
        if (grows && wasWhole && shown && laidOutLength <= kSliceThreshold) {
            // Worked example: the row last showed blocks 0 to 2, with block 2 code of 4 pieces
            // (laidOutBlocks 3, laidOutPieces 4). Block 2 now has 6 pieces and from = 2, so pieces
            // = min(6, 4) = 4, head.blocks = 3 and head.pieceLimit = 3. The first row keeps blocks
            // 0 and 1 and pieces 0 to 2 of block 2, and the other rows start at block 2, piece 3.
            const int open = qMin(from, model.count() - 1);
            const MarkdownBlockPtr block = model.block(open);
            // Of a code block, the pieces the row showed (however many came since).
            const int pieces = block && block->kind == MarkdownBlock::Kind::Code && open == laidOutBlocks - 1
                ? qMin(model.codePieceCount(open), laidOutPieces)
                : 0;
            // With one piece shown, or a block that is not code, the head stops before block
            // `open`.
            head.blocks = pieces > 1 ? open + 1 : open;
            head.pieceLimit = pieces > 1 ? pieces - 1 : -1;
        } else if (grows && !unit.slices.empty() && unit.slices.front().blocks > 0) {
            // A head made by an earlier layout stays as it is while the message keeps growing.
            head = unit.slices.front();
        }
        // Where the other rows begin.
        const bool partial = head.pieceLimit >= 0;
        const int restBlock = partial ? head.blocks - 1 : head.blocks;
        const int restPiece = partial ? head.pieceLimit : 0;
        if (grows && !unit.slices.empty()) {
            // Slices before the first changed block, and before the block where the rest begins,
            // are kept. lower_bound relies on slices being in block order; a head slice, with
            // block -1, always falls among the kept ones.
            from = qMax(from, restBlock);
            keep = size_t(std::lower_bound(unit.slices.begin(), unit.slices.end(), from,
                                           [](const Slice &slice, int block) { return slice.block < block; })
                          - unit.slices.begin());
        }
        // Nothing kept but a head exists: the head opens the tail, and the rest is cut from where
        // the head stops.
        if (keep == 0 && head.blocks > 0) {
            tail.push_back(head);
            std::vector<Slice> rest = slicesOf(unit, restBlock, restPiece);
            tail.insert(tail.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
        } else {
            // Otherwise cutting starts at block 0 when nothing is kept, else at `from`. The piece
            // offset applies only when cutting starts at the block the head ends in.
            tail = slicesOf(unit, keep == 0 ? 0 : from, head.blocks > 0 && from == restBlock ? restPiece : 0);
        }
        if (keep + tail.size() == 1)
            tail.clear(); // one row: the message's own
    } else if (Document *document = this->document(unit.key)) {
        // No longer long, or hidden: the document may now be dropped as a spare, but what its one
        // row shows is remembered in case the message grows long.
        document->pinned = false;
        rememberLayout(*document->model);
        // The blocks laid out in the one row from now on, should the message grow long.
        document->model->takeChangedFrom();
    }
    // Reads the next slices without building them: index i below keep comes from the present
    // slices, the rest from tail.
    const auto nextSlice = [&](size_t i) -> const Slice & { return i < keep ? unit.slices[i] : tail[i - keep]; };
    const size_t nextSlices = keep + tail.size();
    // Slices the same as before: the kept ones and those of the tail equal to the present ones.
    size_t sameSlices = keep;
    if (hidden == unit.hidden) {
        while (sameSlices < nextSlices && sameSlices < unit.slices.size()
               && unit.slices[sameSlices] == nextSlice(sameSlices))
            ++sameSlices;
    }
    // Same rows, same slices and no replacement: nothing to tell the view.
    if (!changed && hidden == unit.hidden && sameSlices == nextSlices && sameSlices == unit.slices.size())
        return;

    const int first = unit.firstRow;
    const int oldRows = unit.rows();
    // No slices means the one whole-message row.
    const int newRows = nextSlices == 0 ? 1 : int(nextSlices);
    const int shared = qMin(oldRows, newRows);
    const auto nextRowType = [&](int row) {
        if (hidden)
            return QStringLiteral("hidden");
        return nextSlices == 0 ? QStringLiteral("message") : sliceRowType(nextSlice(size_t(row)));
    };
    // Rows that show the same slice stay; the row before the first changed one may change its part of the bubble.
    int same = 0;
    if (!changed && hidden == unit.hidden && nextSlices > 0 && !unit.slices.empty())
        same = int(sameSlices);
    // The row before the first changed one changes its part of the bubble (or of a code frame) only where it was or
    // becomes the last row, or the last piece of its code block.
    int changedFrom = changed ? 0 : same;
    if (same > 0) {
        const size_t at = size_t(same);
        // E.g. old slices [head, code pieces 0-2] and new [head, code pieces 0-2, code pieces
        // 3-5]. same = 2 and the new row 2 continues row 1's block, so changedFrom = 1: row 1's
        // codePart is read again while row 2 is inserted.
        const bool pieceAfterWas = at < unit.slices.size() && unit.slices[at].block == unit.slices[at - 1].block;
        const bool pieceAfter = at < nextSlices && nextSlice(at).block == nextSlice(at - 1).block;
        if (same == oldRows || same == newRows || pieceAfterWas || pieceAfter)
            changedFrom = same - 1;
    }
    // From the first row whose delegate is of another kind on, the rows are made anew.
    int kept = same;
    // Past the unchanged prefix, rows whose delegate type stays are kept and only refreshed. From
    // the first change of type on, rows are removed and inserted, so views make new delegates.
    while (kept < shared && rowTypeOf(unit, kept) == nextRowType(kept))
        ++kept;
    const auto takeNext = [&] {
        unit.absent = false;
        unit.hidden = hidden;
        if (nextSlices == 0) {
            unit.slices.clear();
        } else {
            unit.slices.resize(keep);
            unit.slices.insert(unit.slices.end(), std::make_move_iterator(tail.begin()),
                               std::make_move_iterator(tail.end()));
        }
    };
    if (kept < oldRows) {
        // Before endRemoveRows the unit must lose those rows: it is cut to the kept slices, or
        // marked absent when no row stays, and the later units are renumbered.
        beginRemoveRows({}, first + kept, first + oldRows - 1);
        if (kept == 0)
            unit.absent = true;
        else
            unit.slices.resize(size_t(kept));
        renumberFrom(u + 1);
        endRemoveRows();
    }
    if (kept < newRows) {
        // The new slices go in between begin and end, so the inserted rows read their new data.
        beginInsertRows({}, first + kept, first + newRows - 1);
        takeNext();
        renumberFrom(u + 1);
        endInsertRows();
    } else {
        takeNext();
    }

    // Refreshes the kept rows that may show something else; with `changed` set, that is every kept
    // row.
    if (changedFrom < kept)
        Q_EMIT dataChanged(index(first + changedFrom), index(first + kept - 1));
    if (newRows != oldRows)
        Q_EMIT countChanged();
    // Sent when a one-row message is first cut into several rows.
    if (wasWhole && nextSlices > 0)
        Q_EMIT messageShownInParts(double(unit.key));
}

// --- Streaming ----------------------------------------------------------------------------------------------------

void ChatFeedModel::onContentAppended(int index, qsizetype from)
{
    const size_t u = currentUnit(index);
    if (u >= m_units.size())
        return;
    const Unit &unit = m_units[u];
    Document *document = this->document(unit.key);
    // A document already marked for reread gets nothing appended; the flush replaces its whole
    // text.
    if (document && !document->reread) {
        // The document holds the text up to `from`: it takes only the piece; the flush reads its open end. A
        // document that shows "..." for an empty reply is read whole instead.
        const QStringView content = contentOf(unit);
        // A `from` beyond the current text cannot extend the stored text, so the document is read
        // whole.
        if (document->placeholder || from > content.size())
            document->reread = true;
        else
            document->model->append(content.sliced(from));
        document->dirty = true;
    }
    // Only what a view shows, or what may change the rows, needs the flush.
    if (document || !unit.slices.empty() || isLong(unit, unit.hidden)) {
        m_dirty.push_back(unit.key);
        requestFlush();
    }
}

void ChatFeedModel::requestFlush()
{
    // At most one flush is scheduled, however many pieces arrive before it runs.
    if (m_flushPending)
        return;
    m_flushPending = true;
    if (m_window) {
        // afterAnimating is emitted on the GUI thread once per frame, before the scene is
        // synchronised, so the rows change in the frame that shows the text. update() makes sure
        // such a frame comes.
        m_frameConnection = connect(m_window, &QQuickWindow::afterAnimating, this, &ChatFeedModel::flush);
        m_window->update();
    } else {
        // Without a window the flush runs at the next turn of the event loop.
        QTimer::singleShot(0, this, &ChatFeedModel::flush);
    }
}

void ChatFeedModel::flush()
{
    // Disconnected first so each request flushes once. Clearing m_flushPending before the work
    // lets calls made during it, such as releaseDocument from delegates going away, schedule
    // another flush.
    disconnect(m_frameConnection);
    m_flushPending = false;
    bool changed = false;
    std::vector<quint64> dirty;
    // Swapped out so that keys pushed during the flush wait for the next one; sort and unique
    // remove the repeats a streaming message piles up.
    dirty.swap(m_dirty);
    std::sort(dirty.begin(), dirty.end());
    dirty.erase(std::unique(dirty.begin(), dirty.end()), dirty.end());
    for (const quint64 key : dirty) {
        const size_t u = unitOfKey(key);
        // The message was removed after its key was queued.
        if (u == kNoUnit)
            continue;
        if (Document *document = this->document(key); document && document->reread) {
            // A reread sets the whole text, or a dirty document parses its appended pieces; then
            // the rows follow the new blocks.
            setDocumentText(*document, m_units[u]);
        } else if (document && document->dirty) {
            document->dirty = false;
            document->model->flush();
        }
        relayoutMessage(u);
        changed = true;
    }
    // Trimmed after every relayout has pinned or unpinned its document.
    dropSpareDocuments();
    if (changed)
        Q_EMIT contentChanged();
}

// --- Rows ---------------------------------------------------------------------------------------------------------

int ChatFeedModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: no child rows, and no rows without a controller.
    if (parent.isValid() || !m_controller)
        return 0;
    return rowTotal();
}

QVariant ChatFeedModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || !m_controller || index.row() < 0 || index.row() >= rowCount())
        return {};
    const int row = index.row();
    const Unit &unit = m_units[unitAt(row)];
    const ChatMessage *message = messageOf(unit);
    // Message rows say "message" even when they show one block; other rows name their card.
    if (role == KindRole)
        return message ? QStringLiteral("message") : unit.type == UnitType::Tips ? QStringLiteral("tips")
                                                                                : QStringLiteral("separator");
    if (!message) {
        // The tips card and the separators: every message role has its empty value, so that delegates can bind
        // them all.
        switch (role) {
        case RuleRole:
            return unit.type == UnitType::Rule;
        case TipsRole:
            return unit.type == UnitType::Tips ? m_controller->tips() : QString();
        case RoleRole:
        case ContentRole:
        case HideRole:
        case PartRole:
        case CodePartRole:
        case BlockKindRole:
        case LanguageRole:
            return QString();
        case IsAssistantRole:
        case LastBlockRole:
            return false;
        case ConversationRole:
        case MessageIndexRole:
        case BlockRole:
            return -1;
        case MessageKeyRole:
        case LevelRole:
        case PieceFromRole:
            return 0;
        case PieceLimitRole:
        case BlockLimitRole:
            return -1;
        case DocumentRole:
            return QVariant::fromValue<QObject *>(nullptr);
        case ImagesRole:
            return QVariantList();
        case ViewRole:
            return unit.type == UnitType::Tips ? QStringLiteral("tips") : QStringLiteral("separator");
        default:
            return {};
        }
    }

    // The row's offset within its unit picks its slice.
    const int slice = row - unit.firstRow;
    // The block a row shows: none for a whole message or the first row of several blocks (`head`).
    const Slice *part = unit.slices.empty() ? nullptr : &unit.slices[size_t(slice)];
    // A head row shows the first `blocks` blocks, with its piece limit capping the code block it
    // ends in. It reports a block limit but no single block.
    const Slice *head = part && part->blocks > 0 ? part : nullptr;
    if (head)
        part = nullptr;
    auto blockOf = [&]() -> MarkdownBlockPtr {
        if (!part)
            return nullptr;
        const Document *document = this->document(unit.key);
        // Blocks are read only from a document already made; otherwise the row has no images.
        return document ? document->model->block(part->block) : nullptr;
    };
    switch (role) {
    case RoleRole:
        return textOrNull(*message, ChatMessage::kRole);
    case ContentRole:
        return textOrNull(*message, ChatMessage::kContent);
    case HideRole:
        return textOrNull(*message, ChatMessage::kHide);
    case MsgStateRole: {
        const auto value = message->find(ChatMessage::kMsgState);
        return value ? QVariant(*value) : QVariant();
    }
    case ErrMsgRole: {
        const auto value = message->find(ChatMessage::kErrMsg);
        return value ? QVariant(*value) : QVariant();
    }
    case IsAssistantRole:
        return message->find(ChatMessage::kRole) == ChatMessage::kAssistant;
    case ConversationRole:
        return unit.conversation;
    case MessageIndexRole:
        return unit.index;
    case RuleRole:
        return false;
    case TipsRole:
        return QString();
    case MessageKeyRole:
        return double(unit.key);
    case PartRole:
        return partName(slice, unit.rows());
    case DocumentRole:
        if (unit.hidden)
            return QVariant::fromValue<QObject *>(nullptr);
        // Reading this role makes the document, so a message's markdown is parsed once a view asks
        // for it; hidden messages get none.
        return QVariant::fromValue<QObject *>(ensureDocument(unit).model.get());
    case BlockRole:
        return part ? part->block : -1;
    case PieceFromRole:
        return part ? part->pieceFrom : 0;
    case PieceLimitRole:
        return part ? part->pieceLimit : head ? head->pieceLimit : -1;
    case CodePartRole: {
        // With 7 pieces and runs of 3, the row from piece 0 is top, from 3 is middle (3 + 3 < 7)
        // and from 6 is bottom (6 + 3 >= 7). A code block that fits in one row is whole.
        if (!part || part->pieceLimit < 0)
            return QStringLiteral("whole");
        const Document *document = this->document(unit.key);
        const int pieces = document ? document->model->codePieceCount(part->block) : 1;
        const bool first = part->pieceFrom == 0;
        const bool last = part->pieceFrom + part->pieceLimit >= pieces;
        return first && last ? QStringLiteral("whole") : first ? QStringLiteral("top")
                                                     : last ? QStringLiteral("bottom") : QStringLiteral("middle");
    }
    case BlockKindRole:
        return part ? MarkdownBlock::kindName(part->kind) : QString();
    case LevelRole:
        return part ? part->level : 0;
    case LanguageRole:
        return part ? part->language : QString();
    case ImagesRole: {
        QVariantList images;
        if (const MarkdownBlockPtr block = blockOf()) {
            for (const MarkdownImage &image : block->images) {
                images.append(QVariantMap{{QStringLiteral("url"), image.url},
                                          {QStringLiteral("alt"), image.alt},
                                          {QStringLiteral("title"), image.title},
                                          {QStringLiteral("drawing"), image.isDrawing()}});
            }
        }
        return images;
    }
    case LastBlockRole:
        // True on the unit's last row, including the only row of a one-row message.
        return slice == unit.rows() - 1;
    case BlockLimitRole:
        return head ? head->blocks : -1;
    case ViewRole:
        return rowTypeOf(unit, slice);
    default:
        return {};
    }
}

QHash<int, QByteArray> ChatFeedModel::roleNames() const
{
    // ViewRole is exposed to QML as rowType.
    return {
        {KindRole, "kind"},
        {RuleRole, "rule"},
        {TipsRole, "tips"},
        {RoleRole, "role"},
        {ContentRole, "content"},
        {HideRole, "hide"},
        {MsgStateRole, "msgState"},
        {ErrMsgRole, "errMsg"},
        {IsAssistantRole, "isAssistant"},
        {ConversationRole, "conversation"},
        {MessageIndexRole, "messageIndex"},
        {MessageKeyRole, "messageKey"},
        {PartRole, "part"},
        {DocumentRole, "document"},
        {BlockRole, "block"},
        {PieceFromRole, "pieceFrom"},
        {PieceLimitRole, "pieceLimit"},
        {CodePartRole, "codePart"},
        {BlockKindRole, "blockKind"},
        {LevelRole, "level"},
        {LanguageRole, "language"},
        {ImagesRole, "images"},
        {LastBlockRole, "lastBlock"},
        {BlockLimitRole, "blockLimit"},
        {ViewRole, "rowType"},
    };
}

// --- Source changes -----------------------------------------------------------------------------------------------

void ChatFeedModel::onHistoryInserted(int first, int last)
{
    // Archived conversations are appended in front of the current conversation (they can only come at the end of
    // the history); their messages and rules become rows there.
    std::vector<Unit> added;
    // Each new conversation gets a fresh base, and its units are built before the insert is
    // announced, so beginInsertRows knows the row count.
    for (int c = first; c <= last; ++c) {
        m_conversationBases.push_back(m_nextConversationBase++);
        for (int i = 0; i < m_controller->history()->messageCount(c); ++i)
            added.push_back(messageUnit(c, i));
        added.push_back(Unit{UnitType::Rule, c, -1, 0, 0, false, {}});
    }
    int rows = 0;
    for (const Unit &unit : added)
        rows += unit.rows();
    // The rows go where the current conversation begins, or at the end when it is empty.
    const int at = currentConversationStart();
    beginInsertRows(QModelIndex(), at, at + rows - 1);
    m_units.insert(m_units.begin() + qsizetype(m_currentUnits), added.begin(), added.end());
    m_currentUnits += added.size();
    // Renumbering from the first new unit also moves every current message down.
    renumberFrom(m_currentUnits - added.size());
    endInsertRows();
    afterChange(true);
}

void ChatFeedModel::onHistoryReset()
{
    beginResetModel();
    // Every message document is dropped, or orphaned while held; the rebuild gives each archived
    // conversation a new base, so those archived keys do not return.
    for (const Unit &unit : m_units) {
        if (unit.type == UnitType::Message)
            dropDocument(unit.key);
    }
    buildUnits();
    endResetModel();
    afterChange(true);
}

void ChatFeedModel::onMessagesInserted(const QModelIndex &, int first, int last)
{
    // The source has the new rows in place already, so messageUnit reads the new messages at their
    // indexes.
    const size_t at = currentUnit(first);
    // The messages after the new ones moved on.
    for (size_t u = at; u < m_units.size(); ++u)
        m_units[u].index += last - first + 1;
    std::vector<Unit> added;
    int rows = 0;
    for (int i = first; i <= last; ++i) {
        added.push_back(messageUnit(-1, i));
        rows += added.back().rows();
    }
    // Computed before the insert: the first row of the message now pushed down, or the row count.
    const int row = at < m_units.size() ? m_units[at].firstRow : rowTotal();
    beginInsertRows(QModelIndex(), row, row + rows - 1);
    m_units.insert(m_units.begin() + qsizetype(at), added.begin(), added.end());
    renumberFrom(at);
    endInsertRows();
    afterChange(true);
}

void ChatFeedModel::onMessagesAboutToBeRemoved(int first, int last)
{
    const size_t from = currentUnit(first);
    // One past the last unit. from and to are kept for onMessagesRemoved, which runs once the
    // source has dropped the messages.
    const size_t to = currentUnit(last) + 1;
    m_removing = {from, to};
    // Covers every row of the removed units, however many slices each has.
    const int lastRow = m_units[to - 1].firstRow + m_units[to - 1].rows() - 1;
    beginRemoveRows(QModelIndex(), m_units[from].firstRow, lastRow);
}

void ChatFeedModel::onMessagesRemoved()
{
    const auto [from, to] = m_removing;
    // Documents a view holds are orphaned rather than erased.
    for (size_t u = from; u < to; ++u)
        dropDocument(m_units[u].key);
    m_units.erase(m_units.begin() + qsizetype(from), m_units.begin() + qsizetype(to));
    // Later current messages move back by the number removed.
    for (size_t u = from; u < m_units.size(); ++u)
        m_units[u].index -= int(to - from);
    renumberFrom(from);
    endRemoveRows();
    afterChange(true);
}

void ChatFeedModel::onMessagesDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight)
{
    // Messages put in place of others: their text is read again, now (this is no streamed piece).
    for (int i = topLeft.row(); i <= bottomRight.row(); ++i) {
        const size_t u = currentUnit(i);
        if (u >= m_units.size())
            continue;
        // The text is set before the relayout, which then cuts slices from the new blocks;
        // `changed` = true refreshes every kept row.
        if (Document *document = this->document(m_units[u].key))
            setDocumentText(*document, m_units[u]);
        relayoutMessage(u, true);
    }
    Q_EMIT contentChanged();
}

void ChatFeedModel::onMessagesAboutToBeReset()
{
    // The current conversation is replaced as a whole: its rows go, the new ones come when the reset is done.
    m_resettingMessages = m_currentUnits < m_units.size();
    if (m_resettingMessages)
        beginRemoveRows(QModelIndex(), currentConversationStart(), rowTotal() - 1);
}

void ChatFeedModel::onMessagesReset()
{
    if (m_resettingMessages) {
        for (size_t u = m_currentUnits; u < m_units.size(); ++u)
            dropDocument(m_units[u].key);
        // Only the tips, the separator and the archived units remain.
        m_units.resize(m_currentUnits);
        endRemoveRows();
        m_resettingMessages = false;
    }
    const int count = m_controller->conversation().size();
    // The new conversation arrives as one insert of all its messages.
    if (count > 0)
        onMessagesInserted(QModelIndex(), 0, count - 1);
    else
        afterChange(true);
}

void ChatFeedModel::onArchived()
{
    // The conversation was emptied (its rows are gone already); reading it seeds the prompt again, and the seeded
    // message arrives as an insert.
    m_controller->messages();
    Q_EMIT contentChanged();
}

// --- NextFrame ----------------------------------------------------------------------------------------------------

NextFrame::NextFrame(QObject *parent)
    : QObject(parent)
{
}

NextFrame::~NextFrame() { disconnect(m_connection); }

void NextFrame::setWindow(QQuickWindow *window)
{
    if (m_window == window)
        return;
    // As in ChatFeedModel::setWindow, a pending request moves to the new window.
    disconnect(m_connection);
    m_window = window;
    Q_EMIT windowChanged();
    if (m_pending) {
        m_pending = false;
        request();
    }
}

void NextFrame::request()
{
    // Repeated requests before the frame share one frameDrawn.
    if (m_pending)
        return;
    m_pending = true;
    Q_EMIT pendingChanged();
    if (!m_window) {
        // Without a window, frameDrawn comes at the next turn of the event loop.
        QTimer::singleShot(0, this, &NextFrame::fire);
        return;
    }
    // frameSwapped comes from the render thread: queued to this object's thread.
    m_connection = connect(m_window, &QQuickWindow::frameSwapped, this, &NextFrame::fire, Qt::QueuedConnection);
    // Schedules a frame, so frameDrawn comes even when nothing else changes.
    m_window->update();
}

void NextFrame::fire()
{
    // frameSwapped signals queued before the disconnect arrive after the request is served; they
    // find m_pending false and do nothing.
    if (!m_pending)
        return;
    disconnect(m_connection);
    m_pending = false;
    Q_EMIT pendingChanged();
    Q_EMIT frameDrawn();
}

} // namespace talvora
