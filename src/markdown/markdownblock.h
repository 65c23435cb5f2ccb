#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>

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

// One top-level block of a message. Rich texts are for a QML Text with textFormat Text.RichText: every character of
// the source is escaped; the only tags are those made here (b, i, s, a href, br, span style, and inside lists and
// quotes p, ul/ol/li, blockquote, h1-h6, hr, pre, table; code blocks use a div with white-space:pre-wrap).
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

    Kind kind = Kind::Paragraph;
    int level = 0;
    QString richText;

    QString code;
    QString language;
    bool fenced = false;

    bool ordered = false;
    int start = 1;
    bool tight = true;
    QVector<MarkdownListItem> items;

    QVector<QStringList> rows;
    QVector<MarkdownAlign> alignments;

    // Pictures: the pictures of an Image block, or those drawn inside the other blocks' text (shown there by their
    // alt text).
    QVector<MarkdownImage> images;
    QVector<MarkdownLink> links;

    bool operator==(const MarkdownBlock &) const = default;

    // A code block's whole code as rich text, plain (its text, escaped, in the code frame). Made when asked for: views
    // show code through its pieces, and a growing block is not re-escaped for every piece.
    QString codeRichText() const;
    // The text a reader sees, for copying: list items with their markers, table cells separated by tabs, code as
    // written, pictures by their alt text (one a line), nothing for a rule.
    QString plainText() const;

    // "paragraph", "heading", "list", "quote", "table", "code", "rule", "html", "image".
    static QString kindName(Kind kind);
    static QString alignName(MarkdownAlign align); // "", "left", "center", "right"
};

using MarkdownBlockPtr = std::shared_ptr<const MarkdownBlock>;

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
