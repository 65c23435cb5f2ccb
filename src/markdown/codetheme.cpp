/*
 * Turns highlighted code tokens into styled rich text for the light and dark code themes. Each
 * theme is built once from the kind table into a map from token kind to style, and style() merges
 * the styles of a token's kinds. spans() escapes each token's text and wraps it in a span whose
 * tag is cached per kinds list, opening a new span only when the tag changes. pieces() cuts the
 * tokens at every linesPerPiece-th line break and runs spans() on each piece, recording where each
 * piece starts and how wide it is. framed() then puts spans and an escaped plain tail inside the
 * code block's frame.
 */
#include "codetheme.h"

#include "markdownblock.h"

namespace talvora {

namespace {

// One row of the theme table: every kind in `kinds`, split on single spaces, gets the same colours
// and flags.
struct Entry {
    const char *kinds; // blank-separated
    QRgb light;
    QRgb dark;
    bool bold;
    bool italic;
};

// A colour column equal to this leaves the style's colour invalid, so text of that kind keeps the
// code's own colour, as the "bold" and "italic" rows do.
constexpr QRgb kNone = 0;

// Token kind | light theme | dark theme.
constexpr Entry kEntries[] = {
    {"atrule boolean constant keyword symbol", 0xFF0000FA, 0xFF8686F8, false, false},
    {"important", 0xFF0000FA, 0xFF8686F8, true, false},
    {"class-name regex", 0xFF6182B8, 0xFF25DFC9, false, false},
    {"function", 0xFF766334, 0xFFF6A434, false, false},
    {"namespace", 0xB3000000, 0xFF848484, false, false},
    {"string", 0xFF8B1C1C, 0xFFD93333, false, false},
    {"attr-name builtin cdata char inserted operator property punctuation", 0xFF39ADB5, 0xFF39ADB5, false, false},
    {"attr-value", 0xFFF6A434, 0xFFF6A434, false, false},
    {"comment doctype prolog", 0xFF989898, 0xFF989898, false, false},
    {"number", 0xFF4C855B, 0xFF4C855B, false, false},
    {"deleted entity selector tag url", 0xFFE53935, 0xFFE53935, false, false},
    {"bold", kNone, kNone, true, false},
    {"italic", kNone, kNone, false, true},
};

// Writes the colour as #rrggbb when it is opaque and as #aarrggbb otherwise, and puts ';' only
// between declarations; spans() calls this only for non-plain styles, so the style attribute is
// never empty there.
QString openTag(const CodeStyle &style)
{
    QString css;
    if (style.color.isValid())
        css += QLatin1String("color:")
               + style.color.name(style.color.alpha() == 255 ? QColor::HexRgb : QColor::HexArgb);
    if (style.bold)
        css += QLatin1String(css.isEmpty() ? "" : ";") + QLatin1String("font-weight:700");
    if (style.italic)
        css += QLatin1String(css.isEmpty() ? "" : ";") + QLatin1String("font-style:italic");
    return QLatin1String("<span style=\"") + css + QLatin1String("\">");
}

} // namespace

CodeTheme::CodeTheme(bool dark)
{
    for (const Entry &entry : kEntries) {
        CodeStyle style;
        // Only one colour column is read per theme; the table's other column is ignored.
        const QRgb rgba = dark ? entry.dark : entry.light;
        if (rgba != kNone)
            style.color = QColor::fromRgba(rgba);
        style.bold = entry.bold;
        style.italic = entry.italic;
        // Each space-separated kind maps to a copy of the row's style; QHash::insert replaces, so
        // a kind listed in two rows would take the later row.
        for (const QString &kind : QString::fromLatin1(entry.kinds).split(u' '))
            m_entries.insert(kind, style);
    }
}

const CodeTheme &CodeTheme::light()
{
    // Function-local static: built on the first call, with thread-safe initialisation, and alive
    // until exit, so returned references stay valid.
    static const CodeTheme theme(false);
    return theme;
}

const CodeTheme &CodeTheme::dark()
{
    static const CodeTheme theme(true);
    return theme;
}

// Later kinds override the colour and flags only add up; e.g. {"string", "important"} takes the
// string colour, then the important colour replaces it and bold is set. An empty list, or one of
// only unknown kinds, gives a plain style.
CodeStyle CodeTheme::style(const QStringList &kinds) const
{
    CodeStyle combined;
    for (const QString &kind : kinds) {
        const auto it = m_entries.constFind(kind);
        if (it == m_entries.cend())
            continue;
        if (it->color.isValid())
            combined.color = it->color;
        combined.bold = combined.bold || it->bold;
        combined.italic = combined.italic || it->italic;
    }
    return combined;
}

QString CodeTheme::richText(const QVector<HighlightToken> &tokens, QStringView plainRest) const
{
    return framed(spans(tokens), plainRest);
}

QString CodeTheme::spans(const QVector<HighlightToken> &tokens) const
{
    QString out;
    qsizetype length = 0;
    for (const HighlightToken &token : tokens)
        length += token.text.size();
    // Headroom of a quarter of the text plus 64 for tags and entities, so most outputs fit without
    // regrowing.
    out.reserve(length + length / 4 + 64);

    // Cache per call: style() and openTag() run once per distinct kinds list, not once per token.
    QHash<QStringList, QString> tags; // kinds -> opening tag ("" for plain)
    QString openedTag;
    for (const HighlightToken &token : tokens) {
        auto it = tags.constFind(token.kinds);
        if (it == tags.cend()) {
            const CodeStyle style = this->style(token.kinds);
            it = tags.insert(token.kinds, style.isPlain() ? QString() : openTag(style));
        }
        // Neighbouring tokens with equal tags share one span even if their kinds differ: keyword
        // A, keyword B, plain C gives "<span …>AB</span>C".
        if (*it != openedTag) {
            if (!openedTag.isEmpty())
                out += QLatin1String("</span>");
            openedTag = *it;
            out += openedTag;
        }
        richtext::appendEscaped(out, token.text);
    }
    if (!openedTag.isEmpty())
        out += QLatin1String("</span>");
    return out;
}

// lines counts the current piece's lines, column the current line's width, and offset the code
// position of the token text not yet consumed.
CodeTheme::Pieces CodeTheme::pieces(const QVector<HighlightToken> &tokens, int linesPerPiece) const
{
    Pieces out;
    QVector<HighlightToken> piece;
    int lines = 1;
    int column = 0;
    int width = 0;
    qsizetype offset = 0; // in the code
    out.starts.append(0);
    const auto measure = [&](QStringView text) {
        for (const QChar c : text)
            column += c == u'\t' ? 4 : 1;
    };
    for (const HighlightToken &token : tokens) {
        qsizetype from = 0;
        for (;;) {
            const qsizetype newline = token.text.indexOf(u'\n', from);
            if (newline < 0) {
                if (from < token.text.size()) {
                    piece.append(HighlightToken{token.text.mid(from), token.kinds});
                    measure(QStringView(token.text).sliced(from));
                }
                offset += token.text.size() - from;
                break;
            }
            measure(QStringView(token.text).sliced(from, newline - from));
            width = qMax(width, column);
            column = 0;
            // At a cut the line break itself goes into no piece. E.g. "a\nb\nc" with 2 lines per
            // piece gives pieces "a\nb" and "c", starts {0, 4}, widths {1, 1}.
            if (lines >= linesPerPiece) {
                if (newline > from)
                    piece.append(HighlightToken{token.text.mid(from, newline - from), token.kinds});
                out.spans.append(spans(piece));
                out.widths.append(width);
                out.starts.append(offset + newline - from + 1);
                piece.clear();
                lines = 1;
                width = 0;
            } else {
                piece.append(HighlightToken{token.text.mid(from, newline - from + 1), token.kinds});
                ++lines;
            }
            offset += newline - from + 1;
            from = newline + 1;
        }
    }
    // The last piece is always added, even when empty, so spans, starts and widths have equal
    // counts; empty tokens give one empty piece starting at 0.
    out.spans.append(spans(piece));
    out.widths.append(qMax(width, column));
    out.lastLines = lines;
    out.lastColumn = column;
    return out;
}

QString CodeTheme::framed(QStringView spans, QStringView plainRest)
{
    QString out;
    // plainRest.size() / 16 is slack for the entities escaping adds; spans are already escaped and
    // go in as they are.
    out.reserve(richtext::kCodeBlockOpen.size() + spans.size() + plainRest.size() + plainRest.size() / 16
                + richtext::kCodeBlockClose.size());
    out += richtext::kCodeBlockOpen;
    out += spans;
    richtext::appendEscaped(out, plainRest);
    out += richtext::kCodeBlockClose;
    return out;
}

} // namespace talvora
