/*
 * Reads the parser's results back out of a shared store: each block holds ranges and indexes into
 * the store's UTF-8 strings and vectors, and these methods turn them into strings on demand.
 * MarkdownBlockStore::add hands out blocks in fixed chunks and points each one back at its store.
 * richText() converts once under a once-flag, while items() and rows() build new strings on every
 * call. Equality compares shown content, plainText() renders the text for copying, and richtext
 * escaping is shared with the highlighter.
 */
#include "markdownblock.h"

#include <QTextDocumentFragment>

namespace talvora {

namespace {

QString shownText(const QString &richText)
{
    // Qt's HTML import drops the tags and turns entities back into characters, giving what the
    // reader sees.
    return QTextDocumentFragment::fromHtml(richText).toPlainText();
}

QString fromUtf8(QByteArrayView utf8) { return QString::fromUtf8(utf8.data(), utf8.size()); }

} // namespace

// Each chunk is its own array and earlier chunks are never reallocated, so references returned
// before stay valid as blocks are added; capacities go 4, 8, 16, 32, 32, …
MarkdownBlock &MarkdownBlockStore::add()
{
    if (m_used == m_capacity) {
        // Chunks grow as the parse goes on: a streamed answer's short tail takes a small one.
        m_capacity = m_chunks.empty() ? 4 : qMin<size_t>(2 * m_capacity, 32);
        // Default-initialized: the blocks' members have their initializers (no zeroing of the chunk first).
        m_chunks.push_back(std::unique_ptr<MarkdownBlock[]>(new MarkdownBlock[m_capacity]));
        m_used = 0;
    }
    MarkdownBlock &block = m_chunks.back()[m_used++];
    // Every accessor reaches its ranges through this pointer.
    block.store = this;
    return block;
}

QByteArrayView MarkdownBlock::utf8Html(Range range) const
{
    // A block without a store, or an empty range, reads as empty instead of slicing.
    return store && range.size > 0 ? QByteArrayView(store->html[size_t(range.chunk)]).sliced(range.begin, range.size)
                                   : QByteArrayView();
}

const MarkdownBlock::ItemPlace &MarkdownBlock::itemPlace(int item) const { return store->itemPlaces[size_t(firstItem + item)]; }

QByteArrayView MarkdownBlock::itemUtf8(const ItemPlace &place) const
{
    return QByteArrayView(store->items).sliced(place.begin, place.size);
}

std::pair<int, int> MarkdownBlock::cellsOf(int row) const
{
    // Row 0 begins at firstCell, any later row at the previous row's end. E.g. firstCell 10 and
    // rowEnds {13, 16} give row 0 cells [10, 13) and row 1 cells [13, 16).
    const int begin = row == 0 ? firstCell : store->rowEnds[size_t(firstRow + row - 1)];
    return {begin, store->rowEnds[size_t(firstRow + row)]};
}

QByteArrayView MarkdownBlock::richTextUtf8() const { return utf8Html(html); }

const QString &MarkdownBlock::richText() const
{
    // The first caller converts while concurrent callers wait, so the cached string is written
    // exactly once and may then be read from any thread.
    std::call_once(m_richTextMade, [this] { m_richText = fromUtf8(richTextUtf8()); });
    return m_richText;
}

QVector<MarkdownListItem> MarkdownBlock::items() const
{
    QVector<MarkdownListItem> items;
    items.reserve(itemCount);
    for (int i = 0; i < itemCount; ++i) {
        const ItemPlace &place = itemPlace(i);
        items.append(MarkdownListItem{place.depth, place.ordered, place.number, place.task, place.checked,
                                      fromUtf8(itemUtf8(place))});
    }
    return items;
}

QVector<QStringList> MarkdownBlock::rows() const
{
    QVector<QStringList> rows;
    rows.reserve(rowCount);
    for (int row = 0; row < rowCount; ++row) {
        const auto [begin, end] = cellsOf(row);
        QStringList cells;
        cells.reserve(end - begin);
        for (int cell = begin; cell < end; ++cell)
            cells.append(fromUtf8(utf8Html(store->cells[size_t(cell)])));
        rows.append(std::move(cells));
    }
    return rows;
}

// Texts are compared by their bytes, not by chunk or offset, and the store pointers are not
// compared, so blocks from different stores or positions can be equal.
bool MarkdownBlock::operator==(const MarkdownBlock &other) const
{
    const auto sameItems = [&] {
        if (itemCount != other.itemCount)
            return false;
        for (int i = 0; i < itemCount; ++i) {
            const ItemPlace &a = itemPlace(i);
            const ItemPlace &b = other.itemPlace(i);
            if (a.depth != b.depth || a.ordered != b.ordered || a.number != b.number || a.task != b.task
                || a.checked != b.checked || itemUtf8(a) != other.itemUtf8(b))
                return false;
        }
        return true;
    };
    const auto sameCells = [&] {
        if (rowCount != other.rowCount)
            return false;
        for (int row = 0; row < rowCount; ++row) {
            const auto [begin, end] = cellsOf(row);
            const auto [otherBegin, otherEnd] = other.cellsOf(row);
            // A row with a different cell count makes the tables differ before any cell is
            // compared.
            if (end - begin != otherEnd - otherBegin)
                return false;
            for (int cell = 0; cell < end - begin; ++cell) {
                if (utf8Html(store->cells[size_t(begin + cell)])
                    != other.utf8Html(other.store->cells[size_t(otherBegin + cell)]))
                    return false;
            }
        }
        return true;
    };
    return kind == other.kind && level == other.level && code == other.code
           && codeLineBreaks == other.codeLineBreaks && language == other.language
           && fenced == other.fenced && ordered == other.ordered && start == other.start && tight == other.tight
           && alignments == other.alignments && images == other.images && links == other.links
           && richTextUtf8() == other.richTextUtf8() && sameItems() && sameCells();
}

QString MarkdownBlock::codeRichText() const
{
    QString out;
    // code.size() / 16 is slack for the entities escaping adds.
    out.reserve(richtext::kCodeBlockOpen.size() + code.size() + code.size() / 16 + richtext::kCodeBlockClose.size());
    out += richtext::kCodeBlockOpen;
    richtext::appendEscaped(out, code);
    out += richtext::kCodeBlockClose;
    return out;
}

QString MarkdownBlock::plainText() const
{
    switch (kind) {
    case Kind::Code:
    case Kind::Html: return code;
    case Kind::Rule: return {};
    case Kind::Image: {
        QStringList alts;
        for (const MarkdownImage &image : images)
            alts << image.alt;
        return alts.join(u'\n');
    }
    case Kind::Table: {
        QStringList lines;
        for (const QStringList &row : rows()) {
            QStringList cells;
            for (const QString &cell : row)
                cells << shownText(cell);
            lines << cells.join(u'\t');
        }
        return lines.join(u'\n');
    }
    case Kind::List: {
        QStringList lines;
        for (const MarkdownListItem &item : items()) {
            // Two spaces per depth level; e.g. depth 1, ordered, number 3 gives "  3. ", and a
            // task item adds a checked or unchecked box after it.
            QString marker = QString(2 * item.depth, u' ');
            marker += item.ordered ? QString::number(item.number) + QLatin1String(". ") : QStringLiteral("\u2022 ");
            if (item.task)
                marker += item.checked ? QStringLiteral("\u2611 ") : QStringLiteral("\u2610 ");
            lines << marker + shownText(item.richText).trimmed();
        }
        return lines.join(u'\n');
    }
    // Paragraphs, headings and quotes: the shown text of their rich text.
    default: return shownText(richText());
    }
}

QString MarkdownBlock::kindName(Kind kind)
{
    switch (kind) {
    case Kind::Paragraph: return QStringLiteral("paragraph");
    case Kind::Heading: return QStringLiteral("heading");
    case Kind::List: return QStringLiteral("list");
    case Kind::Quote: return QStringLiteral("quote");
    case Kind::Table: return QStringLiteral("table");
    case Kind::Code: return QStringLiteral("code");
    case Kind::Rule: return QStringLiteral("rule");
    case Kind::Html: return QStringLiteral("html");
    case Kind::Image: return QStringLiteral("image");
    }
    // Reached only for a value outside the named enumerators.
    return {};
}

QString MarkdownBlock::alignName(MarkdownAlign align)
{
    switch (align) {
    case MarkdownAlign::Default: return {};
    case MarkdownAlign::Left: return QStringLiteral("left");
    case MarkdownAlign::Center: return QStringLiteral("center");
    case MarkdownAlign::Right: return QStringLiteral("right");
    }
    return {};
}

namespace richtext {

// Copies the runs between special characters in whole appends; e.g. "a<b" becomes "a&lt;b".
// Characters other than these four, apostrophes included, pass unchanged.
void appendEscaped(QString &out, QStringView text)
{
    qsizetype from = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        QLatin1String entity;
        switch (c) {
        case u'&': entity = QLatin1String("&amp;"); break;
        case u'<': entity = QLatin1String("&lt;"); break;
        case u'>': entity = QLatin1String("&gt;"); break;
        case u'"': entity = QLatin1String("&quot;"); break;
        default: continue;
        }
        out.append(text.mid(from, i - from));
        out.append(entity);
        from = i + 1;
    }
    // The run after the last special character, or the whole text when there is none.
    out.append(text.mid(from));
}

QString escaped(QStringView text)
{
    QString out;
    // Same 1/16 slack as the other escaping callers.
    out.reserve(text.size() + text.size() / 16);
    appendEscaped(out, text);
    return out;
}

} // namespace richtext

} // namespace talvora
