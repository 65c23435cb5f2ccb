#include "markdownblockmodel.h"

#include "linktap.h"

#include <QVariantMap>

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
    case KindRole: return MarkdownBlock::kindName(block.kind);
    case LevelRole: return block.level;
    case RichTextRole: return block.richText;
    case LanguageRole: return block.language;
    case CodeRole: return block.code;
    case HighlightedRichTextRole: return highlightedRichText(index.row());
    case CodePiecesRole: return isCode(m_rows[index.row()]) ? m_code[index.row()].pieces : QStringList();
    case LongestLineRole: return isCode(m_rows[index.row()]) ? m_code[index.row()].longestLine : 0;
    case CodeRevisionRole: return isCode(m_rows[index.row()]) ? m_code[index.row()].revision : 0;
    case HighlightedRole: return isHighlighted(index.row());
    case RowsRole: {
        QVariantList rows;
        for (const QStringList &row : block.rows)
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
        for (const MarkdownListItem &item : block.items) {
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

void MarkdownBlockModel::setText(const QString &text)
{
    if (text == m_document.text())
        return;
    const MarkdownDocument::Update update = m_document.setText(text);
    if (update.isEmpty()) {
        Q_EMIT textChanged();
        return;
    }
    const QVector<MarkdownBlockPtr> &blocks = m_document.blocks();
    if (update.newCount < update.oldCount) {
        beginRemoveRows({}, update.newCount, update.oldCount - 1);
        m_rows.resize(update.newCount);
        m_code.resize(update.newCount);
        endRemoveRows();
    }
    for (int row : update.changed) {
        m_rows[row] = blocks[row];
        if (isCode(m_rows[row]))
            updateCode(row);
        else
            m_code[row] = CodeState{};
        Q_EMIT dataChanged(index(row), index(row));
    }
    if (update.newCount > update.oldCount) {
        beginInsertRows({}, update.oldCount, update.newCount - 1);
        m_rows.append(blocks.mid(update.oldCount));
        m_code.resize(update.newCount);
        for (int row = update.oldCount; row < update.newCount; ++row) {
            if (isCode(m_rows[row]))
                updateCode(row);
        }
        endInsertRows();
    }
    Q_EMIT textChanged();
    if (update.newCount != update.oldCount)
        Q_EMIT countChanged();
}

void MarkdownBlockModel::setDark(bool dark)
{
    if (m_dark == dark)
        return;
    m_dark = dark;
    for (int row = 0; row < m_rows.size(); ++row) {
        if (isCode(m_rows[row])) {
            forgetShownPieces(m_code[row]);
            render(row);
            Q_EMIT dataChanged(index(row), index(row), {HighlightedRichTextRole, CodePiecesRole, CodeRevisionRole});
        }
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

bool MarkdownBlockModel::isHighlighted(int row) const
{
    if (row < 0 || row >= m_rows.size() || !isCode(m_rows[row]))
        return false;
    const CodeState &state = m_code[row];
    return state.shown && state.shownLanguage == m_rows[row]->language && state.shown->code == m_rows[row]->code;
}

void MarkdownBlockModel::updateCode(int row)
{
    const MarkdownBlock &block = *m_rows[row];
    CodeState &state = m_code[row];
    if (m_highlighter) {
        if (CodeHighlightPtr ready = m_highlighter->cached(block.code, block.language)) {
            if (ready != state.shown)
                forgetShownPieces(state);
            state.shown = std::move(ready);
            state.shownLanguage = block.language;
            state.due = false;
        } else if (state.requestedAt < 0 || m_clock.elapsed() - state.requestedAt >= m_highlightInterval) {
            request(row);
        } else if (!state.due) {
            state.due = true;
            const qint64 wait = state.requestedAt + m_highlightInterval - m_clock.elapsed();
            if (!m_dueTimer.isActive() || m_dueTimer.remainingTime() > wait)
                m_dueTimer.start(int(qMax<qint64>(0, wait)));
        }
    }
    render(row);
}

void MarkdownBlockModel::request(int row)
{
    CodeState &state = m_code[row];
    state.requestedAt = m_clock.elapsed();
    state.due = false;
    const QString language = m_rows[row]->language;
    m_highlighter->highlight(m_rows[row]->code, language, this,
                             [this, language](const CodeHighlightPtr &highlight) { received(language, highlight); });
}

void MarkdownBlockModel::requestDue()
{
    qint64 next = -1;
    for (int row = 0; row < m_rows.size(); ++row) {
        CodeState &state = m_code[row];
        if (!state.due || !isCode(m_rows[row]))
            continue;
        const qint64 wait = state.requestedAt + m_highlightInterval - m_clock.elapsed();
        if (wait <= 0 && m_highlighter)
            request(row);
        else
            next = next < 0 ? wait : qMin(next, wait);
    }
    if (next >= 0)
        m_dueTimer.start(int(next));
}

void MarkdownBlockModel::received(const QString &language, const CodeHighlightPtr &highlight)
{
    for (int row = 0; row < m_rows.size(); ++row) {
        const MarkdownBlockPtr &block = m_rows[row];
        if (!isCode(block) || block->language != language || !block->code.startsWith(highlight->code))
            continue;
        CodeState &state = m_code[row];
        const bool shownFits = state.shown && state.shownLanguage == language
                               && block->code.startsWith(state.shown->code);
        if (shownFits && state.shown->code.size() >= highlight->code.size())
            continue;
        state.shown = highlight;
        state.shownLanguage = language;
        forgetShownPieces(state);
        render(row);
        Q_EMIT dataChanged(index(row), index(row),
                           {HighlightedRichTextRole, HighlightedRole, CodePiecesRole, CodeRevisionRole});
    }
}

void MarkdownBlockModel::forgetShownPieces(CodeState &state)
{
    state.shownPieces.clear();
    state.shownLastSpans.clear();
    state.shownLastLines = 0;
}

bool MarkdownBlockModel::shownFits(int row) const
{
    const MarkdownBlock &block = *m_rows[row];
    const CodeState &state = m_code[row];
    return state.shown && state.shownLanguage == block.language && block.code.startsWith(state.shown->code);
}

QString MarkdownBlockModel::highlightedRichText(int row) const
{
    if (row < 0 || row >= m_rows.size() || !isCode(m_rows[row]))
        return {};
    const MarkdownBlock &block = *m_rows[row];
    if (!shownFits(row))
        return block.richText;
    const CodeHighlight &shown = *m_code[row].shown;
    return CodeTheme::forDark(m_dark).richText(shown.tokens, QStringView(block.code).sliced(shown.code.size()));
}

void MarkdownBlockModel::render(int row)
{
    const MarkdownBlock &block = *m_rows[row];
    CodeState &state = m_code[row];
    // The longest line: only the new end of a growing block is measured.
    qsizetype from = 0;
    int longest = 0;
    int column = 0;
    if (!state.scannedCode.isEmpty() && block.code.startsWith(state.scannedCode)) {
        from = state.scannedCode.size();
        longest = state.longestLine;
        column = state.lastLineColumns;
    }
    for (const QChar c : QStringView(block.code).sliced(from)) {
        if (c == u'\n') {
            longest = qMax(longest, column);
            column = 0;
        } else {
            column += c == u'\t' ? 4 : 1;
        }
    }
    state.longestLine = qMax(longest, column);
    state.lastLineColumns = column;
    state.scannedCode = block.code;

    const QStringList before = state.pieces;
    QStringView rest(block.code);
    QString current;
    int lines = 1;
    if (shownFits(row)) {
        if (state.shownLastLines == 0) {
            QStringList spans = CodeTheme::forDark(m_dark).pieceSpans(state.shown->tokens, kCodePieceLines,
                                                                      &state.shownLastLines);
            state.shownLastSpans = spans.takeLast();
            state.shownPieces.clear();
            state.shownPieces.reserve(spans.size());
            for (const QString &piece : std::as_const(spans))
                state.shownPieces.append(CodeTheme::framed(piece, {}));
        }
        state.pieces = state.shownPieces;
        current = state.shownLastSpans;
        lines = state.shownLastLines;
        rest = rest.sliced(state.shown->code.size());
    } else {
        state.pieces.clear();
    }
    // The plain rest goes on from the last piece, cut at every kCodePieceLines lines.
    for (qsizetype from = 0;;) {
        const qsizetype newline = rest.indexOf(u'\n', from);
        if (newline < 0) {
            richtext::appendEscaped(current, rest.sliced(from));
            break;
        }
        if (lines >= kCodePieceLines) {
            richtext::appendEscaped(current, rest.sliced(from, newline - from));
            state.pieces.append(CodeTheme::framed(current, {}));
            current.clear();
            lines = 1;
        } else {
            richtext::appendEscaped(current, rest.sliced(from, newline - from + 1));
            ++lines;
        }
        from = newline + 1;
    }
    state.pieces.append(CodeTheme::framed(current, {}));

    qsizetype same = 0;
    const qsizetype shared = qMin(before.size(), state.pieces.size());
    while (same < shared && before[same] == state.pieces[same])
        ++same;
    state.changedFrom = int(same);
    ++state.revision;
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
