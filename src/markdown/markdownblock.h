#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace talvora {

// A picture of an answer: `![alt](url "title")`. Drawing results are pictures whose alt text begins with "MjImage".
struct MarkdownImage {
    QString url;
    QString alt;
    QString title;

    bool isDrawing() const { return alt.startsWith(QLatin1String("MjImage")); }
    bool operator==(const MarkdownImage &) const = default;
};

// A link of a block's rich text; `title` is null when the link has none.
struct MarkdownLink {
    QString destination;
    QString title;

    bool operator==(const MarkdownLink &) const = default;
};

// One item of a list, nested lists flattened depth first: the item, then the items of its sub-lists.
struct MarkdownListItem {
    int depth = 0;          // 0 for the items of the block's own list, 1 for those of a list inside an item, ...
    bool ordered = false;   // the item's own list is numbered
    int number = 0;         // its number in a numbered list
    bool task = false;      // "- [ ] ..." / "- [x] ..."
    bool checked = false;
    QString richText;       // the item's content without its sub-lists

    bool operator==(const MarkdownListItem &) const = default;
};

enum class MarkdownAlign { Default, Left, Center, Right };

struct MarkdownBlockStore;

// One top-level block of a message. Rich texts are for a QML Text with textFormat Text.RichText: every character of
// the source is escaped; the only tags are those made here (b, i, s, a href, br, span style, and inside lists and
// quotes p, ul/ol/li, blockquote, h1-h6, hr, pre, table; code blocks use a div with white-space:pre-wrap).
//
// The blocks of one parse live in one MarkdownBlockStore with their rich texts in UTF-8: a block's rich text becomes a
// string the first time it is asked for (a view asks only for the blocks it shows), a list's items and a table's
// cells each time they are asked for (only copying and checks ask). A block may be read from any thread, one at a
// time or at once.
struct MarkdownBlock {
    enum class Kind {
        Paragraph,  // richText
        Heading,    // level 1-6, richText
        List,       // ordered, start, tight, items; richText holds the whole list
        Quote,      // richText holds the quoted blocks
        Table,      // rows (row 0 is the header row), alignments; richText holds the whole table
        Code,       // code, language (empty when the fence names none), fenced; richText is empty (codeRichText())
        Rule,       // a thematic break
        Html,       // a raw HTML block, shown as its text: code holds it, richText is it escaped
        Image,      // a paragraph of pictures only: images
    };

    // A list item as the parser keeps it: its rich text is a range of MarkdownBlockStore::items.
    struct ItemPlace {
        int depth = 0;
        bool ordered = false;
        int number = 0;
        bool task = false;
        bool checked = false;
        qsizetype begin = 0;
        qsizetype size = 0;
    };
    // A range of one of MarkdownBlockStore::html.
    struct Range {
        int chunk = 0;
        qsizetype begin = 0;
        qsizetype size = 0;
    };

    MarkdownBlock() = default;
    MarkdownBlock(const MarkdownBlock &) = delete;
    MarkdownBlock &operator=(const MarkdownBlock &) = delete;

    Kind kind = Kind::Paragraph;
    int level = 0;

    QString code;
    qsizetype codeLineBreaks = 0; // the line breaks in `code`, counted where it is made
    QString language;
    bool fenced = false;

    bool ordered = false;
    int start = 1;
    bool tight = true;

    QVector<MarkdownAlign> alignments;

    // Pictures: the pictures of an Image block, or those drawn inside the other blocks' text (shown there by their
    // alt text).
    QVector<MarkdownImage> images;
    QVector<MarkdownLink> links;

    // Filled by the parser: the store the block lives in; its rich text there; its list items (itemCount of them
    // from firstItem in the store's itemPlaces); its table's rows (rowCount of them from firstRow in the store's
    // rowEnds, each holding the cells up to its end in the store's cells, the first from firstCell).
    const MarkdownBlockStore *store = nullptr;
    Range html;
    int firstItem = 0;
    int itemCount = 0;
    int firstRow = 0;
    int rowCount = 0;
    int firstCell = 0;

    // The rich text, made once.
    const QString &richText() const;
    QByteArrayView richTextUtf8() const;
    // A list's items, flattened depth first, with their rich texts.
    QVector<MarkdownListItem> items() const;
    // A table's cells (rich text), row 0 the header row.
    QVector<QStringList> rows() const;

    // Blocks are equal when they show the same: their fields and rich texts, wherever their texts are kept.
    bool operator==(const MarkdownBlock &other) const;

    // A code block's whole code as rich text, plain (its text, escaped, in the code frame). Made when asked for: views
    // show code through its pieces, and a growing block is not re-escaped for every piece.
    QString codeRichText() const;
    // The text a reader sees, for copying: list items with their markers, table cells separated by tabs, code as
    // written, pictures by their alt text (one a line), nothing for a rule.
    QString plainText() const;

    // "paragraph", "heading", "list", "quote", "table", "code", "rule", "html", "image".
    static QString kindName(Kind kind);
    static QString alignName(MarkdownAlign align); // "", "left", "center", "right"

private:
    QByteArrayView utf8Html(Range range) const;
    QByteArrayView itemUtf8(const ItemPlace &place) const;
    const ItemPlace &itemPlace(int item) const;
    // The cells of row `row` of the table: [begin, end) in the store's cells.
    std::pair<int, int> cellsOf(int row) const;

    mutable std::once_flag m_richTextMade;
    mutable QString m_richText;
};

// What one parse made: its blocks, one after the other in chunks that do not move, and their texts and parts, which
// the blocks refer to. A block is shared with a pointer that shares the store. The blocks' rich texts are written one
// after the other in a few strings (a block's in one of them): a long answer's are not copied to grow one string.
struct MarkdownBlockStore {
    std::vector<std::string> html;
    std::string items;
    std::vector<MarkdownBlock::ItemPlace> itemPlaces;
    std::vector<MarkdownBlock::Range> cells;
    std::vector<int> rowEnds;

    // A new block at the end.
    MarkdownBlock &add();

private:
    std::vector<std::unique_ptr<MarkdownBlock[]>> m_chunks;
    size_t m_used = 0;     // blocks used in the last chunk
    size_t m_capacity = 0; // blocks in the last chunk
};

using MarkdownBlockPtr = std::shared_ptr<const MarkdownBlock>;

// The line breaks ("\n") in `text`, counted in a loop the compiler vectorizes.
inline qsizetype countLineBreaks(QStringView text)
{
    const auto *data = reinterpret_cast<const char16_t *>(text.utf16());
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i)
        count += data[i] == u'\n';
    return count;
}

// Rich-text pieces shared by the blocks and the highlighter.
namespace richtext {
// Escapes &, <, > and " for rich text.
QString escaped(QStringView text);
void appendEscaped(QString &out, QStringView text);
// A code block's rich text is its text, escaped, between these (white space kept).
inline constexpr QLatin1String kCodeBlockOpen{"<div style=\"white-space:pre-wrap\">"};
inline constexpr QLatin1String kCodeBlockClose{"</div>"};
} // namespace richtext

} // namespace talvora
