#pragma once

#include "markdownblock.h"

#include <QByteArray>
#include <QString>
#include <QVector>

namespace talvora {

// The blocks of one message's markdown, kept up to date while the message streams in.
//
// The text is cut into segments at lines that must start a new top-level block whatever came before: a line that
// follows a blank line, starts in the first column with a character that cannot continue a list or a quote, and is
// not inside a fenced code block or an HTML block that waits for its end marker (md4c itself confirms that nothing is
// left open before such a cut); a segment is at least kMinimumSegmentBytes long. Each segment is parsed on its own.
// When the text changes, the segments that end inside the unchanged beginning are kept with their blocks, and only
// the text from there on is parsed again; while an answer streams that is its last segment. A text with a link
// reference definition, which may change any block, is parsed as one segment.
//
// Parsed blocks equal to the block at the same index before are replaced by that earlier block object, so a block
// that did not change keeps its identity.
//
// A fenced code block left open at the end (an answer streaming its code) grows without being read again: text
// appended to it that closes no fence only extends the block's code.
class MarkdownDocument {
public:
    // Segments are cut no shorter than this (except the last), so that a long text is not read in many tiny pieces.
    static constexpr qsizetype kMinimumSegmentBytes = 1024;

    explicit MarkdownDocument(qsizetype minimumSegmentBytes = kMinimumSegmentBytes)
        : m_minimumSegmentBytes(minimumSegmentBytes)
    {
    }

    // What setText changed: the rows at `changed` (all below min(oldCount, newCount)) hold other blocks, and the
    // list went from oldCount to newCount rows (rows were added or removed at the end).
    struct Update {
        QVector<int> changed;
        int oldCount = 0;
        int newCount = 0;

        bool isEmpty() const { return changed.isEmpty() && oldCount == newCount; }
    };

    Update setText(const QString &text);

    const QString &text() const { return m_text; }
    const QVector<MarkdownBlockPtr> &blocks() const { return m_blocks; }
    int segmentCount() const { return int(m_segments.size()); }
    // Bytes (UTF-8) md4c read during the last setText.
    qsizetype lastParsedBytes() const { return m_lastParsedBytes; }

private:
    struct Segment {
        qsizetype begin = 0; // byte offsets in m_utf8
        qsizetype end = 0;
        int firstBlock = 0;
        int blockCount = 0;
    };

    // Cuts and parses the text from `begin` (a cut or 0) on, appending segments and blocks. False when it had to
    // parse the whole text as one segment instead (the blocks then start anew).
    bool parseFrom(qsizetype begin, QVector<MarkdownBlockPtr> &blocks);
    // Appends `added` (what follows the current text) to the open fenced code block at the end; false when the open
    // block cannot take it so (the text must be parsed).
    bool appendToOpenFence(const QString &text, QStringView added, Update &update);

    // The fenced code block open at the end of the text, unindented, that appended text may extend.
    struct OpenFence {
        bool valid = false;
        char ch = 0;
        qsizetype length = 0;
        qsizetype contentBegin = 0; // byte offset of the first line after the fence line
        qsizetype lastLineBegin = 0; // byte offset of the text's last line
    };
    OpenFence m_openFence;

    qsizetype m_minimumSegmentBytes;
    QString m_text;
    QByteArray m_utf8;
    QVector<Segment> m_segments;
    QVector<MarkdownBlockPtr> m_blocks;
    qsizetype m_lastParsedBytes = 0;
};

} // namespace talvora
