#pragma once

#include "markdownblock.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <memory>

namespace talvora {

// The blocks of one message's markdown, kept up to date while the message streams in.
//
// Text arrives with append() (cost of the piece: it is only kept) and is read at flush(), which a view calls at most
// once per frame. The blocks are split in two: the frozen blocks at the beginning, which are never compared, copied
// or read again and keep their objects, and the open tail after them, which flush() reads again with md4c. The tail
// is cut off (frozen) at a line that must start a new top-level block whatever follows: a line after a blank line,
// a closing fence, an ATX heading or the end of an HTML block, starting in the first column with a character that
// cannot continue a list or a quote (nor, after an HTML block, with "<": md4c joins HTML blocks that follow each
// other), where md4c confirms that nothing before is left open. So while an answer streams, the tail is its last
// block or two, and a flush costs what they cost.
//
// A fenced code block left open at the end (an answer streaming its code) grows in place: its block object keeps its
// identity, and the lines appended to it are read on their own (behind a copy of the fence line) and appended to its
// code, so a flush costs the new lines, not the code so far.
//
// A link reference definition may change any block before or after it: a text with a line that may hold one ("]:")
// outside code is read whole at each flush, and nothing of it is frozen.
//
// Whatever the pieces and the flushes, blocks() equals MarkdownParser::parse of text() (less a high surrogate at the
// very end, which waits for its other half).
class MarkdownDocument {
public:
    MarkdownDocument() = default;

    // What a flush or setText changed: the rows at `changed` (all below min(oldCount, newCount)) hold other blocks
    // or a block that changed in place (the open code block), and the list went from oldCount to newCount rows
    // (rows were added or removed at the end). `codeChangedFrom`, when not -1: the last block is a code block that
    // grew in place, and its code changed only from that offset on.
    struct Update {
        QVector<int> changed;
        int oldCount = 0;
        int newCount = 0;
        qsizetype codeChangedFrom = -1;

        bool isEmpty() const { return changed.isEmpty() && oldCount == newCount; }
    };

    // Adds text at the end; the blocks change at the next flush().
    void append(QStringView text);
    // Replaces the whole text and reads it at once. Blocks equal to the block at the same index before keep the
    // earlier object.
    Update setText(const QString &text);
    // Text was appended since the last flush.
    bool isDirty() const { return m_dirty; }
    // Reads what the appends changed.
    Update flush();

    const QString &text() const { return m_text; }
    const QVector<MarkdownBlockPtr> &blocks() const { return m_blocks; }
    // Blocks that are frozen: they will not change, whatever is appended (unless a link reference definition comes,
    // see above).
    int frozenCount() const { return m_frozenBlocks; }
    // Bytes (UTF-8) md4c read during the last flush or setText.
    qsizetype lastParsedBytes() const { return m_lastParsedBytes; }

private:
    enum class HtmlEnd { None, Tag, Comment, Processing, Declaration, CData };

    // The line scanner's state, which moves forward one complete line at a time.
    struct Scanner {
        qsizetype pos = 0;            // start of the first line not read yet
        char fenceChar = 0;           // a fence (indented at most 3) is open
        qsizetype fenceLength = 0;
        qsizetype fenceLineBegin = -1;
        HtmlEnd html = HtmlEnd::None; // an HTML block that may hold blank lines is open
        bool afterBreak = true;       // the last line was blank, or ended a block
        bool afterHtml = false;       // the last line ended an HTML block: md4c joins an HTML block that starts
                                      // right after it (a line that starts with "<") to it
        bool mayDefine = false;       // a line outside code may hold a link reference definition
        qsizetype cut = -1;           // the last line found after the tail's start that may start a frozen part
    };

    // The fenced code block open at the end, growing in place.
    struct OpenFence {
        std::shared_ptr<MarkdownBlock> block;
        QByteArray fenceLine;          // the fence line, ended by LF
        qsizetype fenceLineBegin = -1;
        qsizetype committedEnd = 0;    // byte offset: the complete lines before it are in the code
        bool hasLines = false;         // at least one complete line is in the code
        qsizetype provisional = 0;     // characters at the end of the code that come from the unfinished last line
    };

    void reset();
    void encodePending(QStringView text);
    void scan();
    // Moves the scanner over the complete lines of an open fence that cannot close it.
    void skipFencedLines();
    bool growOpenFence(Update &update);
    void readTail(Update &update);
    void findOpenFence(qsizetype tailBegin, qsizetype verbatimStart);
    // md4c's code of the lines `lines` (complete lines, or the unfinished last one) inside the open fence; `first`:
    // they begin with the block's first line.
    QString fenceCode(QByteArrayView lines, bool first);

    QString m_text;
    QByteArray m_utf8;
    char16_t m_pendingHigh = 0;  // a high surrogate at the end of the text, not encoded yet
    bool m_dirty = false;

    QVector<MarkdownBlockPtr> m_blocks;
    int m_frozenBlocks = 0;
    qsizetype m_frozenBytes = 0;
    Scanner m_scan;
    OpenFence m_open;
    qsizetype m_lastParsedBytes = 0;
};

} // namespace talvora
