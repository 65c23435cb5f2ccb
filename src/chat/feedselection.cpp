/*
 * Keeps one text selection over a chat feed as two places: the anchor, where it began, and the
 * focus, which moves. start, extendTo and selectMessage set these places and emit changed, and
 * each text item then calls rangeIn for its own part. Places are ordered first by the feed's
 * message order, then by block, piece and offset, and lower/upper return whichever end comes
 * first. text walks the messages the feed shows between the two ends and cuts each one's blocks
 * with textOf.
 */
#include "feedselection.h"

#include "chatfeedmodel.h"
#include "markdownblockmodel.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QStringList>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>

#include <climits>
#include <tuple>

namespace talvora {

namespace {

// The plain text of rich text from `from` to `to` (clamped; to < 0: the end), as a text item showing it gives it.
QString cutRichText(const QString &richText, int from, int to)
{
    // The range is clamped to the last position: characterCount counts a final paragraph
    // separator, which `end` leaves out.
    QTextDocument document;
    document.setHtml(richText);
    QTextCursor cursor(&document);
    const int end = qMax(0, document.characterCount() - 1);
    cursor.setPosition(qBound(0, from, end));
    // A negative `to` selects to the end; a `to` before `from` still selects the characters
    // between them.
    cursor.setPosition(to < 0 ? end : qBound(0, to, end), QTextCursor::KeepAnchor);
    return cursor.selection().toPlainText();
}

} // namespace

FeedSelection::FeedSelection(QObject *parent)
    : QObject(parent)
{
}

void FeedSelection::setFeed(ChatFeedModel *feed)
{
    if (m_feed == feed)
        return;
    m_feed = feed;
    Q_EMIT feedChanged();
    // A new feed drops the selection, because message order is asked of the feed.
    clear();
}

void FeedSelection::start(double key, int block, int piece, int offset)
{
    // The key arrives from QML as a double and is truncated to an integer key.
    m_anchor = {quint64(key), block, piece, offset};
    m_focus = m_anchor;
    m_active = true;
    Q_EMIT changed();
}

void FeedSelection::extendTo(double key, int block, int piece, int offset)
{
    if (!m_active)
        return start(key, block, piece, offset);
    const Place place{quint64(key), block, piece, offset};
    // Moving to the place already held emits nothing, so items are not asked for their ranges
    // again.
    if (compare(place, m_focus) == 0)
        return;
    m_focus = place;
    Q_EMIT changed();
}

void FeedSelection::selectMessage(double key)
{
    // Block 0, piece -1 and offset 0 rank as the message's first place, and INT_MAX in every field
    // ranks after any real place in it, so the whole message lies between them.
    m_anchor = {quint64(key), 0, -1, 0};
    m_focus = {quint64(key), INT_MAX, INT_MAX, INT_MAX};
    m_active = true;
    Q_EMIT changed();
}

void FeedSelection::clear()
{
    if (!m_active)
        return;
    m_active = false;
    Q_EMIT changed();
}

int FeedSelection::orderOf(quint64 key) const { return m_feed ? m_feed->messageOrder(key) : -1; }

int FeedSelection::compare(const Place &a, const Place &b) const
{
    // Places in different messages follow the feed's order; without a feed both orders are -1, so
    // `a` counts as the later one.
    if (a.key != b.key)
        return orderOf(a.key) < orderOf(b.key) ? -1 : 1;
    // A piece of -1 (a block that is not code) ranks like piece 0, so such places compare by
    // offset.
    const auto rank = [](const Place &p) { return std::tuple(p.block, qMax(0, p.piece), p.offset); };
    return rank(a) < rank(b) ? -1 : rank(b) < rank(a) ? 1 : 0;
}

const FeedSelection::Place &FeedSelection::lower() const { return compare(m_anchor, m_focus) <= 0 ? m_anchor : m_focus; }
const FeedSelection::Place &FeedSelection::upper() const { return compare(m_anchor, m_focus) <= 0 ? m_focus : m_anchor; }

QPoint FeedSelection::rangeIn(double key, int block, int piece, int length) const
{
    const QPoint none(-1, -1);
    if (!m_active)
        return none;
    const Place &low = lower();
    const Place &high = upper();
    const Place first{quint64(key), block, piece, 0};
    const Place last{quint64(key), block, piece, length};
    // Most texts on screen belong to neither end's message: only then is the list's order asked.
    if (low.key == high.key && quint64(key) != low.key)
        return none;
    // The item spans offsets 0 to `length` of its block and piece; it is outside the selection
    // when it ends before the lower end or starts after the upper one.
    if (compare(high, first) < 0 || compare(last, low) < 0)
        return none;
    const auto inThis = [&](const Place &p) {
        return p.key == quint64(key) && p.block == block && qMax(0, p.piece) == qMax(0, piece);
    };
    // Only an item that holds an end is cut at that end's offset, clamped to its length; items
    // between the ends are whole. Example: low at offset 3 and high in a later message, with
    // length 10, gives (3, 10). An empty range gives none.
    const int from = inThis(low) ? qBound(0, low.offset, length) : 0;
    const int to = inThis(high) ? qBound(0, high.offset, length) : length;
    return from < to ? QPoint(from, to) : none;
}

QString FeedSelection::textOf(quint64 key, MarkdownBlockModel &document) const
{
    const Place &low = lower();
    const Place &high = upper();
    // Messages between the ends give every block; the lower end's message starts at its block, and
    // the upper end's stops at its block, capped to the last row so that selectMessage reaches the
    // last block.
    const int firstBlock = key == low.key ? low.block : 0;
    const int lastBlock = key == high.key ? qMin(high.block, document.count() - 1) : document.count() - 1;
    QStringList blocks;
    for (int row = qMax(0, firstBlock); row <= lastBlock; ++row) {
        const MarkdownBlockPtr block = document.block(row);
        if (!block)
            continue;
        const bool starts = key == low.key && row == low.block;
        const bool ends = key == high.key && row == high.block;
        switch (block->kind) {
        // Rules and pictures add no text.
        case MarkdownBlock::Kind::Rule:
        case MarkdownBlock::Kind::Image:
            continue;
        case MarkdownBlock::Kind::Code: {
            const int pieces = document.codePieceCount(row);
            // A code block with no pieces, or one the selection passes through, is copied from its
            // code without the final newline.
            if (pieces == 0 || (!starts && !ends)) {
                QString code = block->code;
                if (code.endsWith(QLatin1Char('\n')))
                    code.chop(1);
                blocks.append(code);
                break;
            }
            // Cut at the ends inside the pieces of lines the text items show.
            QString code;
            const int firstPiece = starts ? qMax(0, low.piece) : 0;
            const int lastPiece = ends ? qMin(high.piece, pieces - 1) : pieces - 1;
            for (int piece = firstPiece; piece <= lastPiece; ++piece) {
                // The start piece is cut from the lower offset and the end piece up to the upper
                // offset (-1: to its end); pieces between are whole.
                const int from = starts && piece == low.piece ? low.offset : 0;
                const int to = ends && piece == high.piece ? high.offset : -1;
                // Pieces are joined by a newline unless the text already ends with one.
                if (!code.isEmpty() && !code.endsWith(QLatin1Char('\n')))
                    code.append(QLatin1Char('\n'));
                code.append(cutRichText(document.codePiece(row, piece), from, to));
            }
            blocks.append(code);
            break;
        }
        default:
            // Other blocks are cut from the rich text that their item shows, so the offsets count
            // characters of the rendered text.
            blocks.append(cutRichText(block->richText(), starts ? low.offset : 0, ends ? high.offset : -1));
            break;
        }
    }
    return blocks.join(QStringLiteral("\n\n"));
}

QString FeedSelection::text() const
{
    if (!m_active || !m_feed)
        return {};
    const Place &low = lower();
    const Place &high = upper();
    QStringList messages;
    // A message whose selected part is empty is skipped, so it adds no extra blank line.
    for (const quint64 key : m_feed->shownMessagesBetween(low.key, high.key)) {
        if (MarkdownBlockModel *document = m_feed->documentOf(key)) {
            const QString text = textOf(key, *document);
            if (!text.isEmpty())
                messages.append(text);
        }
    }
    return messages.join(QStringLiteral("\n\n"));
}

bool FeedSelection::copy() const
{
    const QString selected = text();
    if (selected.isEmpty())
        return false;
    QGuiApplication::clipboard()->setText(selected);
    return true;
}

void FeedSelection::offerToPrimary() const
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    // Where the clipboard has no primary selection, nothing is offered and the text is not built.
    if (!clipboard->supportsSelection())
        return;
    const QString selected = text();
    // An empty selection leaves the primary selection as it was.
    if (!selected.isEmpty())
        clipboard->setText(selected, QClipboard::Selection);
}

} // namespace talvora
