#include "markdownblockmodel.h"

#include "linktap.h"

#include <QVariantMap>

#include <limits>
#include <utility>

namespace talvora {

namespace {

bool isCode(const MarkdownBlockPtr &block) { return block && block->kind == MarkdownBlock::Kind::Code; }

} // namespace

MarkdownBlockModel::MarkdownBlockModel(QObject *parent)
    : MarkdownBlockModel(CodeHighlighter::shared(), parent)
{
}

MarkdownBlockModel::MarkdownBlockModel(CodeHighlighter *highlighter, QObject *parent)
    : QAbstractListModel(parent)
    , m_highlighter(highlighter)
{
    m_clock.start();
    m_dueTimer.setSingleShot(true);
    connect(&m_dueTimer, &QTimer::timeout, this, &MarkdownBlockModel::requestDue);
}

int MarkdownBlockModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QHash<int, QByteArray> MarkdownBlockModel::roleNames() const
{
    return {
        {KindRole, "kind"},
        {LevelRole, "level"},
        {RichTextRole, "richText"},
        {LanguageRole, "language"},
        {CodeRole, "code"},
        {HighlightedRichTextRole, "highlightedRichText"},
        {HighlightedRole, "highlighted"},
        {RowsRole, "rows"},
        {AlignmentsRole, "alignments"},
        {ItemsRole, "items"},
        {OrderedRole, "ordered"},
        {StartRole, "start"},
        {ImagesRole, "images"},
        {LinksRole, "links"},
        {CodePiecesRole, "codePieces"},
        {LongestLineRole, "longestLine"},
        {CodeRevisionRole, "codeRevision"},
    };
}

QVariant MarkdownBlockModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const MarkdownBlock &block = *m_rows[index.row()];
    switch (role) {
    case HighlightedRichTextRole:
    case HighlightedRole:
    case CodePiecesRole:
    case LongestLineRole:
    case CodeRevisionRole:
        // Whoever reads these is told of their changes from now on (see received()).
        if (isCode(m_rows[index.row()]))
            madePieces(index.row());
        break;
    default: break;
    }
    switch (role) {
    case KindRole: return MarkdownBlock::kindName(block.kind);
    case LevelRole: return block.level;
    case RichTextRole: return block.kind == MarkdownBlock::Kind::Code ? block.codeRichText() : block.richText();
    case LanguageRole: return block.language;
    case CodeRole: return block.code;
    case HighlightedRichTextRole: return highlightedRichText(index.row());
    case CodePiecesRole: return isCode(m_rows[index.row()]) ? madePieces(index.row()).pieces : QStringList();
    case LongestLineRole: return isCode(m_rows[index.row()]) ? madePieces(index.row()).longestLine : 0;
    case CodeRevisionRole: return isCode(m_rows[index.row()]) ? m_code[index.row()]->revision : 0;
    case HighlightedRole: return isHighlighted(index.row());
    case RowsRole: {
        QVariantList rows;
        for (const QStringList &row : block.rows())
            rows.append(row);
        return rows;
    }
    case AlignmentsRole: {
        QStringList alignments;
        for (MarkdownAlign align : block.alignments)
            alignments.append(MarkdownBlock::alignName(align));
        return alignments;
    }
    case ItemsRole: {
        QVariantList items;
        for (const MarkdownListItem &item : block.items()) {
            items.append(QVariantMap{{QStringLiteral("depth"), item.depth},
                                     {QStringLiteral("ordered"), item.ordered},
                                     {QStringLiteral("number"), item.number},
                                     {QStringLiteral("task"), item.task},
                                     {QStringLiteral("checked"), item.checked},
                                     {QStringLiteral("richText"), item.richText}});
        }
        return items;
    }
    case OrderedRole: return block.ordered;
    case StartRole: return block.start;
    case ImagesRole: {
        QVariantList images;
        for (const MarkdownImage &image : block.images) {
            images.append(QVariantMap{{QStringLiteral("url"), image.url},
                                      {QStringLiteral("alt"), image.alt},
                                      {QStringLiteral("title"), image.title},
                                      {QStringLiteral("drawing"), image.isDrawing()}});
        }
        return images;
    }
    case LinksRole: {
        QVariantList links;
        for (const MarkdownLink &link : block.links) {
            links.append(QVariantMap{{QStringLiteral("destination"), link.destination},
                                     {QStringLiteral("title"), link.title.isNull() ? QVariant() : link.title}});
        }
        return links;
    }
    default: return {};
    }
}

void MarkdownBlockModel::setDirty(bool wasDirty)
{
    if (wasDirty != m_document.isDirty())
        Q_EMIT dirtyChanged();
}

void MarkdownBlockModel::append(QStringView text)
{
    const bool wasDirty = m_document.isDirty();
    m_document.append(text);
    setDirty(wasDirty);
}

void MarkdownBlockModel::flush()
{
    if (!m_document.isDirty())
        return;
    applyUpdate(m_document.flush());
    Q_EMIT dirtyChanged();
    Q_EMIT textChanged();
}

void MarkdownBlockModel::setText(const QString &text)
{
    const QString &current = m_document.text();
    if (text.size() == current.size() && text == current) {
        flush();
        return;
    }
    if (!current.isEmpty() && text.size() > current.size() && text.startsWith(current)) {
        append(QStringView(text).sliced(current.size()));
        flush();
        return;
    }
    const bool wasDirty = m_document.isDirty();
    applyUpdate(m_document.setText(text));
    setDirty(wasDirty);
    Q_EMIT textChanged();
}

QString MarkdownBlockModel::blockPlainText(int row) const
{
    return row >= 0 && row < m_rows.size() ? m_rows[row]->plainText() : QString();
}

void MarkdownBlockModel::applyUpdate(const MarkdownDocument::Update &update)
{
    if (update.isEmpty())
        return;
    const QVector<MarkdownBlockPtr> &blocks = m_document.blocks();
    int changedFrom = qMin(update.oldCount, update.newCount);
    for (int row : update.changed)
        changedFrom = qMin(changedFrom, row);
    m_changedFrom = qMin(m_changedFrom, changedFrom);
    if (update.newCount < update.oldCount) {
        beginRemoveRows({}, update.newCount, update.oldCount - 1);
        m_rows.resize(update.newCount);
        m_code.resize(size_t(update.newCount));
        endRemoveRows();
    }
    for (int row : update.changed) {
        const MarkdownBlockPtr before = m_rows[row];
        const MarkdownBlockPtr &now = blocks[row];
        m_rows[row] = now;
        if (!isCode(now)) {
            m_code[row].reset();
            Q_EMIT dataChanged(index(row), index(row));
            continue;
        }
        if (before == now && update.codeChangedFrom >= 0) {
            // The open code block grew in place.
            m_code[row]->growing = true;
            codeChanged(row, update.codeChangedFrom);
            Q_EMIT dataChanged(index(row), index(row),
                               {CodeRole, HighlightedRichTextRole, HighlightedRole, CodePiecesRole, LongestLineRole,
                                CodeRevisionRole});
            continue;
        }
        if (isCode(before) && before->language == now->language && before->fenced == now->fenced) {
            // Another object with the same beginning: pieces of the unchanged beginning stay. (A block read anew has
            // stopped growing in place: its fence closed.)
            m_code[row]->growing = false;
            const qsizetype limit = qMin(before->code.size(), now->code.size());
            qsizetype same = 0;
            const QChar *a = before->code.constData();
            const QChar *b = now->code.constData();
            while (same < limit && a[same] == b[same])
                ++same;
            codeChanged(row, same == before->code.size() && same == now->code.size() ? now->code.size() : same);
        } else {
            setUpCode(row);
        }
        Q_EMIT dataChanged(index(row), index(row));
    }
    if (update.newCount > update.oldCount) {
        beginInsertRows({}, update.oldCount, update.newCount - 1);
        m_rows.append(blocks.mid(update.oldCount));
        m_code.resize(size_t(update.newCount));
        for (int row = update.oldCount; row < update.newCount; ++row) {
            if (isCode(m_rows[row]))
                setUpCode(row);
        }
        endInsertRows();
    }
    if (update.newCount != update.oldCount)
        Q_EMIT countChanged();
}

void MarkdownBlockModel::setDark(bool dark)
{
    if (m_dark == dark)
        return;
    m_dark = dark;
    for (int row = 0; row < m_rows.size(); ++row) {
        if (!isCode(m_rows[row]))
            continue;
        CodeState &state = *m_code[row];
        // The pieces in the other theme stay shown until those in this one arrive.
        if (state.shown && m_highlighter) {
            const MarkdownBlock &block = *m_rows[row];
            if (CodePiecesPtr ready = m_highlighter->cachedPieces(state.shown->highlight->code, block.language, m_dark,
                                                                   kCodePieceLines)) {
                state.shown = std::move(ready);
                if (!state.deferred) {
                    if (render(row, 0, true))
                        Q_EMIT codePiecesChanged(row, state.changedFrom);
                    Q_EMIT dataChanged(index(row), index(row),
                                       {HighlightedRichTextRole, CodePiecesRole, CodeRevisionRole});
                }
            } else {
                state.requestedAt = -1;
                maybeRequest(row);
            }
        }
        if (!state.deferred)
            Q_EMIT dataChanged(index(row), index(row), {HighlightedRichTextRole});
    }
    Q_EMIT darkChanged();
}

void MarkdownBlockModel::setHighlightInterval(int milliseconds)
{
    milliseconds = qMax(0, milliseconds);
    if (m_highlightInterval == milliseconds)
        return;
    m_highlightInterval = milliseconds;
    Q_EMIT highlightIntervalChanged();
}

bool MarkdownBlockModel::shownCoversAll(int row) const
{
    const CodeState &state = *m_code[row];
    return state.shown && state.shown->highlight->code.size() == m_rows[row]->code.size();
}

bool MarkdownBlockModel::isHighlighted(int row) const
{
    if (row < 0 || row >= m_rows.size() || !isCode(m_rows[row]))
        return false;
    return m_code[row]->plainOnly || shownCoversAll(row);
}

void MarkdownBlockModel::setUpCode(int row)
{
    const MarkdownBlock &block = *m_rows[row];
    // A fresh state: a highlight asked for the block that was in this row before is not taken when it comes.
    m_code[row] = std::make_unique<CodeState>();
    CodeState &state = *m_code[row];
    state.plainOnly = !m_highlighter;
    if (m_highlighter) {
        const QString grammar = m_highlighter->grammarFor(block.language);
        state.plainOnly = grammar.isEmpty() || grammar == u"plain";
        // The pieces from the cache, or a highlight asked for at once.
        if (!state.plainOnly)
            request(row, &state.shown);
    }
    // Code that is highlighted at once (not from the cache) gets its plain pieces only when a view asks for them
    // before the highlight comes: a long answer set whole is mostly off screen.
    state.deferred = !state.plainOnly && !state.shown;
    if (!state.deferred)
        render(row, 0, false);
}

const MarkdownBlockModel::CodeState &MarkdownBlockModel::madePieces(int row) const
{
    CodeState &state = *m_code[row];
    if (state.deferred) {
        // Made on the reader's thread (this object's), and the same pieces as if they had been made at once: the
        // revision stays.
        state.deferred = false;
        const int revision = state.revision;
        const_cast<MarkdownBlockModel *>(this)->render(row, 0, false);
        state.revision = revision;
    }
    return state;
}

int MarkdownBlockModel::codePieceCount(int row) const
{
    if (!hasCode(row))
        return 0;
    const CodeState &state = *m_code[row];
    if (!state.deferred)
        return int(state.pieces.size());
    // What render() makes: a piece ends after kCodePieceLines lines.
    return 1 + int(m_rows[row]->codeLineBreaks / kCodePieceLines);
}

void MarkdownBlockModel::codeChanged(int row, qsizetype from)
{
    const MarkdownBlock &block = *m_rows[row];
    CodeState &state = *m_code[row];
    state.stableSince = qMin(state.stableSince, from);
    if (state.shown) {
        // The shown highlight still fits when the code it covers did not change.
        const QString &shownCode = state.shown->highlight->code;
        const qsizetype covered = shownCode.size();
        if (covered > block.code.size()
            || (from < covered
                && QStringView(block.code).sliced(from, covered - from) != QStringView(shownCode).sliced(from))) {
            state.shown.reset();
            from = 0;
        }
    }
    if (state.deferred) {
        // Nothing was made yet: only the highlight is asked for again.
        ++state.revision;
        state.changedFrom = 0;
        Q_EMIT codePiecesChanged(row, 0);
        maybeRequest(row);
        return;
    }
    // The piece that holds the first changed character, and those after it, are made again.
    int piece = int(state.starts.size()) - 1;
    while (piece > 0 && state.starts[piece] > from)
        --piece;
    if (render(row, qMax(0, piece), false))
        Q_EMIT codePiecesChanged(row, state.changedFrom);
    maybeRequest(row);
}

void MarkdownBlockModel::maybeRequest(int row)
{
    CodeState &state = *m_code[row];
    if (!m_highlighter || state.plainOnly || (shownCoversAll(row) && state.shown->dark == m_dark))
        return;
    if (state.pending) {
        state.due = true; // one more run when this one lands
        return;
    }
    const qint64 wait = state.requestedAt < 0 ? 0 : state.requestedAt + m_highlightInterval - m_clock.elapsed();
    if (wait <= 0) {
        request(row);
        return;
    }
    state.due = true;
    if (!m_dueTimer.isActive() || m_dueTimer.remainingTime() > wait)
        m_dueTimer.start(int(wait));
}

void MarkdownBlockModel::request(int row, CodePiecesPtr *ready)
{
    CodeState &state = *m_code[row];
    const MarkdownBlock &block = *m_rows[row];
    const quint64 id = m_lastRequest + 1;
    auto done = [this, row, id](CodePiecesPtr pieces) { received(row, id, std::move(pieces)); };
    if (state.growing) {
        // The code goes on after the shown highlight's code: only the rest is copied here.
        const CodeHighlightPtr before = state.shown ? state.shown->highlight : nullptr;
        const qsizetype covered = before ? before->code.size() : 0;
        m_highlighter->highlightGrowingPieces(before, QStringView(block.code).sliced(covered), block.language, m_dark,
                                              kCodePieceLines, this, std::move(done));
    } else if (!m_highlighter->highlightPieces(block.code, block.language, m_dark, kCodePieceLines, this,
                                               std::move(done), false, ready)) {
        return; // the pieces were in the cache
    }
    m_lastRequest = id;
    state.requestedDark = m_dark;
    state.requestedAt = m_clock.elapsed();
    state.due = false;
    state.pending = id;
    state.stableSince = std::numeric_limits<qsizetype>::max();
}

void MarkdownBlockModel::requestDue()
{
    for (int row = 0; row < m_rows.size(); ++row) {
        if (m_code[row] && m_code[row]->due && !m_code[row]->pending)
            maybeRequest(row);
    }
}

void MarkdownBlockModel::received(int row, quint64 id, CodePiecesPtr pieces)
{
    // Rows do not move (they are only added and removed at the end), and a row that is set up again forgets its run.
    if (size_t(row) >= m_code.size() || !m_code[row] || m_code[row]->pending != id) {
        if (m_highlighter)
            m_highlighter->release(std::move(pieces));
        return;
    }
    CodeState &state = *m_code[row];
    state.pending = 0;
    bool fits = true;
    bool better = true;
    if (state.stableSince != std::numeric_limits<qsizetype>::max() || state.requestedDark != m_dark || state.shown) {
        // The result fits while the code it covers is still the beginning of the block's code. A streaming block
        // changes at its end only (its unfinished last line is read again as it grows), so only the code from the
        // first change since the request is compared. (When the code did not change since the request, in the theme
        // asked for, and nothing is shown yet, the result fits and is better, and nothing of it is read here.)
        const QString &code = m_rows[row]->code;
        const QString &covers = pieces->highlight->code;
        const qsizetype covered = covers.size();
        const qsizetype unchanged = qMin(state.stableSince, covered);
        fits = pieces->dark == m_dark && covered <= code.size()
               && QStringView(code).sliced(unchanged, covered - unchanged) == QStringView(covers).sliced(unchanged);
        better = !state.shown || state.shown->dark != m_dark || state.shown->highlight->code.size() < covered;
    }
    if (fits && better && state.deferred) {
        // No one has asked for this block's pieces or highlight yet (a view asks only for the blocks it shows): they
        // are made from this highlight when asked for, and there is no one to tell.
        CodePiecesPtr before = std::exchange(state.shown, std::move(pieces));
        if (m_highlighter)
            m_highlighter->release(std::move(before));
    } else if (fits && better) {
        // Only the pieces that differ from those shown are swapped.
        int from = 0;
        const int limit = int(qMin(state.hashes.size(), pieces->hashes.size() - 1));
        while (from < limit && state.hashes[from] == pieces->hashes[from])
            ++from;
        CodePiecesPtr before = std::exchange(state.shown, std::move(pieces));
        if (m_highlighter)
            m_highlighter->release(std::move(before));
        if (render(row, from, true)) {
            Q_EMIT codePiecesChanged(row, state.changedFrom);
            Q_EMIT dataChanged(index(row), index(row),
                               {HighlightedRichTextRole, HighlightedRole, CodePiecesRole, LongestLineRole,
                                CodeRevisionRole});
        } else {
            Q_EMIT dataChanged(index(row), index(row), {HighlightedRichTextRole, HighlightedRole});
        }
    } else if (m_highlighter) {
        m_highlighter->release(std::move(pieces));
    }
    if (state.due || !fits)
        maybeRequest(row);
}

QString MarkdownBlockModel::highlightedRichText(int row) const
{
    if (row < 0 || row >= m_rows.size() || !isCode(m_rows[row]))
        return {};
    const MarkdownBlock &block = *m_rows[row];
    const CodeState &state = *m_code[row];
    if (!state.shown)
        return block.codeRichText();
    const CodeHighlight &shown = *state.shown->highlight;
    return CodeTheme::forDark(m_dark).richText(shown.tokens, QStringView(block.code).sliced(shown.code.size()));
}

bool MarkdownBlockModel::render(int row, int fromPiece, bool sameCode)
{
    const QString &code = m_rows[row]->code;
    CodeState &state = *m_code[row];
    fromPiece = qBound(0, fromPiece, int(state.pieces.size()));
    // What was there from `fromPiece` on, to tell what changed (and, when the code is the same, to keep the plain
    // pieces after the highlighted ones).
    const QStringList oldPieces = state.pieces.mid(fromPiece);
    const QVector<size_t> oldHashes = state.hashes.mid(fromPiece);
    const QVector<qsizetype> oldStarts = state.starts.mid(fromPiece);
    const QVector<int> oldWidths = state.widths.mid(fromPiece);
    const qsizetype plainStart = fromPiece < state.starts.size() ? state.starts[fromPiece] : 0;
    state.pieces.resize(fromPiece);
    state.hashes.resize(fromPiece);
    state.starts.resize(fromPiece);
    state.widths.resize(fromPiece);

    const auto push = [&](const QString &piece, size_t hash, qsizetype start, int width) {
        state.pieces.append(piece);
        state.hashes.append(hash);
        state.starts.append(start);
        state.widths.append(width);
    };

    // The plain code from `at` on goes into pieces of kCodePieceLines lines, each made in one string: the frame's
    // opening, the piece's text (the last highlighted piece's spans first when that piece goes on), the closing.
    int piece = fromPiece;
    QString current;
    const auto open = [&](QStringView spans) {
        current.reserve(richtext::kCodeBlockOpen.size() + spans.size() + 64 * kCodePieceLines
                        + richtext::kCodeBlockClose.size());
        current += richtext::kCodeBlockOpen;
        current += spans;
    };
    const auto close = [&] {
        current += richtext::kCodeBlockClose;
        const size_t hash = qHash(current);
        return std::make_pair(std::exchange(current, QString()), hash);
    };
    int lines = 1;
    int column = 0;
    int width = 0;
    qsizetype start = plainStart;
    qsizetype at = plainStart;
    const CodePieces *shown = state.shown.get();
    const int highlighted = shown ? int(shown->framed.size()) : 0;
    bool done = false;
    if (piece == 0 && highlighted > 0 && shown->highlight->code.size() == code.size()) {
        // All of the code is highlighted: the highlight's lists are shared as they are.
        state.pieces = shown->framed;
        state.hashes = shown->hashes;
        state.starts = shown->starts;
        state.widths = shown->widths;
        done = true;
    } else if (piece < highlighted) {
        for (; piece < highlighted - 1; ++piece)
            push(shown->framed[piece], shown->hashes[piece], shown->starts[piece], shown->widths[piece]);
        const qsizetype covered = shown->highlight->code.size();
        if (covered == code.size()) {
            push(shown->framed[piece], shown->hashes[piece], shown->starts[piece], shown->widths[piece]);
            done = true;
        } else {
            // The last highlighted piece goes on with the plain code after it.
            open(shown->lastSpans);
            lines = shown->lastLines;
            column = shown->lastColumn;
            width = shown->widths[piece];
            start = shown->starts[piece];
            at = covered;
        }
    } else {
        open({});
    }
    const QChar *data = code.constData();
    while (!done) {
        // To the end of the code, or to the line break after the piece's last line.
        qsizetype end = at;
        bool cut = false;
        for (; end < code.size(); ++end) {
            const char16_t c = data[end].unicode();
            if (c != u'\n') {
                column += c == u'\t' ? 4 : 1;
                continue;
            }
            width = qMax(width, column);
            column = 0;
            if (lines == kCodePieceLines) {
                cut = true;
                break;
            }
            ++lines;
        }
        width = qMax(width, column);
        richtext::appendEscaped(current, QStringView(code).sliced(at, end - at));
        if (!cut)
            break;
        const auto [framed, hash] = close();
        push(framed, hash, start, width);
        ++piece;
        lines = 1;
        column = 0;
        width = 0;
        start = at = end + 1;
        // After the highlighted pieces, the plain ones that follow are the same as before.
        const qsizetype old = piece - fromPiece;
        if (sameCode && old < oldStarts.size() && oldStarts[old] == start && piece >= highlighted) {
            for (qsizetype i = old; i < oldStarts.size(); ++i)
                push(oldPieces[i], oldHashes[i], oldStarts[i], oldWidths[i]);
            done = true;
        } else {
            open({});
        }
    }
    if (!done) {
        const auto [framed, hash] = close();
        push(framed, hash, start, width);
    }

    int same = fromPiece;
    while (same - fromPiece < oldHashes.size() && same < state.hashes.size()
           && oldHashes[same - fromPiece] == state.hashes[same]
           && oldPieces[same - fromPiece].size() == state.pieces[same].size())
        ++same;
    state.changedFrom = same;
    state.longestTo.resize(qMin<qsizetype>(fromPiece, state.longestTo.size()));
    for (qsizetype i = state.longestTo.size(); i < state.widths.size(); ++i)
        state.longestTo.append(qMax(i > 0 ? state.longestTo[i - 1] : 0, state.widths[i]));
    state.longestLine = state.longestTo.isEmpty() ? 0 : state.longestTo.last();
    if (same == state.pieces.size() && state.pieces.size() == fromPiece + oldPieces.size())
        return false;
    ++state.revision;
    return true;
}

void MarkdownBlockModel::tapLink(int row, const QString &destination) const
{
    QString title;
    if (const MarkdownBlockPtr block = m_rows.value(row)) {
        for (const MarkdownLink &link : block->links) {
            if (link.destination == destination) {
                title = link.title;
                break;
            }
        }
    }
    logLinkTap(destination, title);
}

} // namespace talvora
