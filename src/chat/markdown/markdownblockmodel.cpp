/*
 * Mirrors a MarkdownDocument's top-level blocks as list rows and keeps, for each row, the state of
 * its code highlight. setText lets the document re-parse and applies the Update it returns: rows
 * past the new count are removed, changed rows are replaced and new rows are appended, each with
 * the model signals that views need. For code rows, updateCode takes a cached highlight, asks the
 * highlighter at once, or schedules a later request on m_dueTimer when the last request is younger
 * than highlightInterval. received stores highlights as they arrive, and render builds each row's
 * html from the highlight's spans plus the code not highlighted yet.
 */
#include "markdownblockmodel.h"

#include "linktap.h"

#include <QVariantMap>

namespace talvora {

namespace {

// A null block is not code.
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
    // m_clock starts with the model, so every requestedAt time and the interval are measured on
    // this one clock.
    m_clock.start();
    m_dueTimer.setSingleShot(true);
    // The single-shot timer is started by updateCode and requestDue for the nearest due request.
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
    };
}

QVariant MarkdownBlockModel::data(const QModelIndex &index, int role) const
{
    // Invalid indexes and rows past m_rows give an empty variant.
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const MarkdownBlock &block = *m_rows[index.row()];
    switch (role) {
    case KindRole: return MarkdownBlock::kindName(block.kind);
    case LevelRole: return block.level;
    case RichTextRole: return block.richText;
    case LanguageRole: return block.language;
    case CodeRole: return block.code;
    // Only code rows have highlighted html; other rows give an empty text.
    case HighlightedRichTextRole: return isCode(m_rows[index.row()]) ? m_code[index.row()].html : QString();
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
    // An unchanged text is not re-parsed and emits nothing.
    if (text == m_document.text())
        return;
    const MarkdownDocument::Update update = m_document.setText(text);
    // An empty update still emits textChanged, because the text changed even though no block did.
    if (update.isEmpty()) {
        Q_EMIT textChanged();
        return;
    }
    const QVector<MarkdownBlockPtr> &blocks = m_document.blocks();
    // Rows are removed first, then changed rows are replaced, then new ones appended, and each
    // step keeps m_rows and m_code the same size. Example: old count 5 and new count 3 remove rows
    // 3 and 4.
    if (update.newCount < update.oldCount) {
        beginRemoveRows({}, update.newCount, update.oldCount - 1);
        m_rows.resize(update.newCount);
        m_code.resize(update.newCount);
        endRemoveRows();
    }
    for (int row : update.changed) {
        m_rows[row] = blocks[row];
        // A row that is no longer code drops its highlight state; a code row is looked up again.
        if (isCode(m_rows[row]))
            updateCode(row);
        else
            m_code[row] = CodeState{};
        Q_EMIT dataChanged(index(row), index(row));
    }
    if (update.newCount > update.oldCount) {
        // Example: old count 3 and new count 5 insert rows 3 and 4, taken from the document's
        // blocks.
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
    // countChanged fires only when the number of rows changed.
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
            // The spans carry theme colours, so they are rebuilt from the kept tokens; no new
            // highlight is requested.
            m_code[row].shownSpans.clear();
            render(row);
            Q_EMIT dataChanged(index(row), index(row), {HighlightedRichTextRole});
        }
    }
    Q_EMIT darkChanged();
}

void MarkdownBlockModel::setHighlightInterval(int milliseconds)
{
    // A negative interval becomes 0, so every change may request a highlight at once.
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
    // A row counts as highlighted only when the shown highlight covers its whole current code, in
    // the current language, not just a beginning of it.
    return state.shown && state.shownLanguage == m_rows[row]->language && state.shown->code == m_rows[row]->code;
}

void MarkdownBlockModel::updateCode(int row)
{
    const MarkdownBlock &block = *m_rows[row];
    CodeState &state = m_code[row];
    if (m_highlighter) {
        // A cached highlight of this exact code and language is used at once; the spans are
        // cleared only if it differs from the one shown.
        if (CodeHighlightPtr ready = m_highlighter->cached(block.code, block.language)) {
            if (ready != state.shown)
                state.shownSpans.clear();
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
    // The row is rendered even without a highlighter, so its html falls back to the block's rich
    // text.
    render(row);
}

void MarkdownBlockModel::request(int row)
{
    CodeState &state = m_code[row];
    state.requestedAt = m_clock.elapsed();
    state.due = false;
    const QString language = m_rows[row]->language;
    // The language is captured rather than the row, because rows can change or be removed before
    // the answer comes; received finds the matching rows itself.
    m_highlighter->highlight(m_rows[row]->code, language, this,
                             [this, language](const CodeHighlightPtr &highlight) { received(language, highlight); });
}

void MarkdownBlockModel::requestDue()
{
    qint64 next = -1;
    // Each due code row whose interval has passed is requested, and the smallest wait among the
    // rest restarts the timer.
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
        // One highlight fits every code row of its language whose code begins with the highlighted
        // code, so a single answer serves identical blocks and blocks that grew after the request.
        if (!isCode(block) || block->language != language || !block->code.startsWith(highlight->code))
            continue;
        CodeState &state = m_code[row];
        const bool shownFits = state.shown && state.shownLanguage == language
                               && block->code.startsWith(state.shown->code);
        // A shown highlight that still fits and covers at least as much code is kept, so a late
        // answer for a shorter beginning does not replace it.
        if (shownFits && state.shown->code.size() >= highlight->code.size())
            continue;
        state.shown = highlight;
        state.shownLanguage = language;
        state.shownSpans.clear();
        render(row);
        Q_EMIT dataChanged(index(row), index(row), {HighlightedRichTextRole, HighlightedRole});
    }
}

void MarkdownBlockModel::render(int row)
{
    const MarkdownBlock &block = *m_rows[row];
    CodeState &state = m_code[row];
    // The shown highlight is used while the code still begins with it, and the code after it goes
    // to CodeTheme::framed as plain text. Example: with a highlight of 40 characters and code now
    // 55 long, the last 15 characters are added plain.
    if (state.shown && state.shownLanguage == block.language && block.code.startsWith(state.shown->code)) {
        // Spans are built once per highlight and theme; an empty token list leaves them empty.
        if (state.shownSpans.isEmpty() && !state.shown->tokens.isEmpty())
            state.shownSpans = CodeTheme::forDark(m_dark).spans(state.shown->tokens);
        state.html = CodeTheme::framed(state.shownSpans, QStringView(block.code).sliced(state.shown->code.size()));
    } else {
        // Without a fitting highlight the row shows the block's own rich text.
        state.html = block.richText;
    }
}

void MarkdownBlockModel::tapLink(int row, const QString &destination) const
{
    QString title;
    // A row out of range gives a null block and an empty title; otherwise the first link with this
    // destination supplies the title.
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
