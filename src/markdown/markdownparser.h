#pragma once

#include "markdownblock.h"

#include <QByteArrayView>
#include <QString>
#include <QVector>

namespace talvora {

// Parses markdown (GitHub dialect: tables, strikethrough, task lists, permissive autolinks) with md4c into the flat
// list of top-level blocks of a message.
//
// Inline text gets the message's hashtag syntax: wherever "#[^#]+?(?=\s+|$)" matches inside a run of text (not in
// code spans, links or picture alt texts), the "#" is hidden and the rest is drawn in the tag style (size 14, colour
// 0xFF212121). Code spans are drawn in size 14, colour 0xFF1C8102. A paragraph that holds pictures is split: the
// pictures become Image blocks, the text around them paragraphs.
class MarkdownParser {
public:
    struct Result {
        QVector<MarkdownBlockPtr> blocks;
        // The last top-level block is a code block or an HTML block: the only blocks that may go on over a blank
        // line followed by an unindented line (an unclosed fence, or an HTML block waiting for its end marker).
        bool endsInVerbatimBlock = false;
        // For a fenced code block at the end: the offset of its opening fence line, -1 when unknown. Whether a line
        // after the text would still go into that block depends only on the text from there on.
        qsizetype verbatimBlockStart = -1;
    };

    static Result parse(QByteArrayView utf8);
    static QVector<MarkdownBlockPtr> parse(const QString &text) { return parse(QByteArrayView(text.toUtf8())).blocks; }

    // The blocks of `utf8` (which ends with a line break) when nothing is left open at its end that would take in a
    // line "x" put after it (`closed` true): the text after it then starts a new top-level block whatever it is.
    static QVector<MarkdownBlockPtr> parseClosed(QByteArrayView utf8, bool *closed);
    // The same for a text that already ends with kProbe after the text to read.
    static QVector<MarkdownBlockPtr> parseProbed(QByteArrayView probe, bool *closed);
    static constexpr QByteArrayView kProbe = "x\n";
};

} // namespace talvora
