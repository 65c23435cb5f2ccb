#pragma once

#include <QColor>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>

namespace talvora {

// A piece of highlighted code and the token kinds it belongs to, from the outermost token in (a token's type, then its
// aliases). Plain text has no kinds.
struct HighlightToken {
    QString text;
    QStringList kinds;

    bool operator==(const HighlightToken &) const = default;
};

struct CodeStyle {
    QColor color;        // invalid: the code text's own colour
    bool bold = false;   // weight 700
    bool italic = false;

    bool isPlain() const { return !color.isValid() && !bold && !italic; }
    bool operator==(const CodeStyle &) const = default;
};

// The two code themes of the message bubbles. A token's style is the combination of the styles of its kinds: the
// colour of the last kind that has one (the innermost token's wins), bold or italic when any kind is; kinds without
// an entry add nothing.
class CodeTheme {
public:
    static const CodeTheme &light();
    static const CodeTheme &dark();
    static const CodeTheme &forDark(bool dark) { return dark ? CodeTheme::dark() : light(); }

    // The style of one kind, or a plain style when the theme has no entry for it.
    CodeStyle entry(const QString &kind) const { return m_entries.value(kind); }
    CodeStyle style(const QStringList &kinds) const;

    // Rich text of the tokens, then `plainRest` unstyled, inside the code block's white-space-keeping frame.
    QString richText(const QVector<HighlightToken> &tokens, QStringView plainRest = {}) const;
    // The same in two steps, for a block that grows: the tokens' spans alone, then the frame around them and the rest.
    QString spans(const QVector<HighlightToken> &tokens) const;
    static QString framed(QStringView spans, QStringView plainRest);

    // The tokens cut into pieces of `linesPerPiece` lines (a token that spans a cut is split; the line break at a cut
    // is dropped), each piece's spans as spans() makes them.
    struct Pieces {
        QStringList spans;
        QVector<qsizetype> starts; // where each piece starts in the code
        QVector<int> widths;       // each piece's longest line in columns (a tab counts 4)
        int lastLines = 1;         // lines of the last piece (1 for empty code)
        int lastColumn = 0;        // columns of the last piece's last line
    };
    Pieces pieces(const QVector<HighlightToken> &tokens, int linesPerPiece) const;

private:
    explicit CodeTheme(bool dark);

    QHash<QString, CodeStyle> m_entries;
};

} // namespace talvora
