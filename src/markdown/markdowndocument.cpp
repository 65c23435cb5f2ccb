#include "markdowndocument.h"

#include "markdownparser.h"

#include <cctype>
#include <cstring>

namespace talvora {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

bool isBlank(QByteArrayView line)
{
    for (char c : line) {
        if (!isSpace(c))
            return false;
    }
    return true;
}

bool indentHasTab(QByteArrayView line)
{
    for (char c : line) {
        if (c == '\t')
            return true;
        if (!isSpace(c))
            return false;
    }
    return false;
}

// Leading blanks, or 4 as soon as a tab comes first (such a line is no fence and no HTML block start).
qsizetype indentOf(QByteArrayView line)
{
    qsizetype i = 0;
    while (i < line.size() && line[i] == ' ')
        ++i;
    return i < line.size() && line[i] == '\t' ? 4 : i;
}

struct Fence {
    char ch = 0;
    qsizetype length = 0;
};

Fence fenceOpening(QByteArrayView line)
{
    const qsizetype indent = indentOf(line);
    if (indent > 3 || indent >= line.size() || (line[indent] != '`' && line[indent] != '~'))
        return {};
    const char ch = line[indent];
    qsizetype end = indent;
    while (end < line.size() && line[end] == ch)
        ++end;
    if (end - indent < 3 || (ch == '`' && line.sliced(end).contains('`')))
        return {};
    return Fence{ch, end - indent};
}

bool closesFence(QByteArrayView line, const Fence &fence)
{
    const qsizetype indent = indentOf(line);
    if (indent > 3)
        return false;
    qsizetype end = indent;
    while (end < line.size() && line[end] == fence.ch)
        ++end;
    return end - indent >= fence.length && isBlank(line.sliced(end));
}

bool startsWithNoCase(QByteArrayView text, QByteArrayView prefix)
{
    return text.size() >= prefix.size() && qstrnicmp(text.data(), prefix.data(), prefix.size()) == 0;
}

bool containsNoCase(QByteArrayView text, QByteArrayView needle)
{
    return QByteArray(text.data(), text.size()).toLower().contains(needle);
}

// The end marker of an HTML block that may hold blank lines (CommonMark's kinds 1 to 5) opened by this line; empty
// when the line opens none or closes it again.
QByteArrayView htmlBlockEnd(QByteArrayView line)
{
    const qsizetype indent = indentOf(line);
    if (indent > 3 || indent >= line.size() || line[indent] != '<')
        return {};
    const QByteArrayView rest = line.sliced(indent);
    QByteArrayView end;
    for (const char *tag : {"<script", "<pre", "<style", "<textarea"}) {
        const QByteArrayView name(tag);
        if (startsWithNoCase(rest, name)
            && (rest.size() == name.size() || isSpace(rest[name.size()]) || rest[name.size()] == '>')) {
            for (const char *close : {"</script>", "</pre>", "</style>", "</textarea>"}) {
                if (containsNoCase(rest, close))
                    return {};
            }
            return "</";
        }
    }
    if (rest.startsWith("<!--"))
        end = "-->";
    else if (rest.startsWith("<?"))
        end = "?>";
    else if (rest.startsWith("<![CDATA["))
        end = "]]>";
    else if (rest.size() > 2 && rest[1] == '!' && std::isalpha(uchar(rest[2])))
        end = ">";
    else
        return {};
    return rest.sliced(2).contains(end) ? QByteArrayView() : end;
}

bool endsHtmlBlock(QByteArrayView line, QByteArrayView end)
{
    if (end != "</")
        return line.contains(end);
    for (const char *close : {"</script>", "</pre>", "</style>", "</textarea>"}) {
        if (containsNoCase(line, close))
            return true;
    }
    return false;
}

// A line that may be a link reference definition ("[label]: destination"), possibly inside a quote or a list item.
bool mayDefineReference(QByteArrayView line)
{
    qsizetype i = 0;
    while (i < line.size() && std::strchr(" \t>*+-.)0123456789", line[i]) && line[i] != '\0')
        ++i;
    return i < line.size() && line[i] == '[' && line.sliced(i).contains("]:");
}

// After a blank line, a line starting with this character in the first column starts a new top-level block whatever
// came before (unless a fence or an HTML block is still open): it cannot be an item of a list, a quote's next line or
// an indented line.
bool startsFreshBlock(QByteArrayView line)
{
    if (line.isEmpty())
        return false;
    const char c = line[0];
    return !isSpace(c) && !std::strchr("-+*>0123456789", c);
}

} // namespace

MarkdownDocument::Update MarkdownDocument::setText(const QString &text)
{
    Update update;
    update.oldCount = int(m_blocks.size());
    if (text == m_text) {
        update.newCount = update.oldCount;
        return update;
    }

    if (m_openFence.valid && text.size() > m_text.size() && text.startsWith(m_text)
        && appendToOpenFence(text, QStringView(text).sliced(m_text.size()), update)) {
        return update;
    }
    m_openFence = {};

    QByteArray utf8 = text.toUtf8();
    const qsizetype limit = qMin(utf8.size(), m_utf8.size());
    qsizetype common = 0;
    {
        const char *a = utf8.constData();
        const char *b = m_utf8.constData();
        while (common + 8 <= limit && std::memcmp(a + common, b + common, 8) == 0)
            common += 8;
        while (common < limit && a[common] == b[common])
            ++common;
    }

    // A segment is kept when it ends before the first changed byte: its text is unchanged, and so is the first
    // character of the line after it, which made the cut.
    qsizetype keep = 0;
    while (keep < m_segments.size() && m_segments[keep].end < common)
        ++keep;

    const QVector<MarkdownBlockPtr> oldBlocks = m_blocks;
    QVector<MarkdownBlockPtr> blocks;
    qsizetype begin = 0;
    qsizetype kept = 0;
    if (keep > 0) {
        const Segment &last = m_segments[keep - 1];
        begin = last.end;
        kept = last.firstBlock + last.blockCount;
        blocks = oldBlocks.mid(0, kept);
    }
    m_segments.resize(keep);
    m_text = text;
    m_utf8 = std::move(utf8);
    m_lastParsedBytes = 0;
    if (!parseFrom(begin, blocks))
        kept = 0;

    const qsizetype shared = qMin(blocks.size(), oldBlocks.size());
    for (qsizetype i = 0; i < shared; ++i) {
        if (i >= kept && blocks[i] != oldBlocks[i] && *blocks[i] == *oldBlocks[i])
            blocks[i] = oldBlocks[i];
        if (blocks[i] != oldBlocks[i])
            update.changed.append(int(i));
    }
    m_blocks = std::move(blocks);
    update.newCount = int(m_blocks.size());
    return update;
}

bool MarkdownDocument::parseFrom(qsizetype begin, QVector<MarkdownBlockPtr> &blocks)
{
    const QByteArrayView all(m_utf8);
    const qsizetype size = all.size();

    auto addSegment = [&](qsizetype from, qsizetype to, QVector<MarkdownBlockPtr> parsed) {
        Segment segment;
        segment.begin = from;
        segment.end = to;
        segment.firstBlock = int(blocks.size());
        segment.blockCount = int(parsed.size());
        blocks.append(parsed);
        m_segments.append(segment);
    };

    qsizetype segmentBegin = begin;
    bool previousBlank = true;
    Fence fence;
    qsizetype fenceLineBegin = -1;
    qsizetype lastLineBegin = begin;
    QByteArrayView htmlEnd;
    for (qsizetype lineBegin = begin; lineBegin < size;) {
        const char *newline =
            static_cast<const char *>(std::memchr(all.data() + lineBegin, '\n', size_t(size - lineBegin)));
        const qsizetype lineEnd = newline ? newline - all.data() : size;
        const QByteArrayView line = all.sliced(lineBegin, lineEnd - lineBegin);
        const bool open = fence.ch != 0 || !htmlEnd.isEmpty();
        lastLineBegin = lineBegin;

        if (!open && mayDefineReference(line)) {
            // References reach every block: parse the whole text as one segment.
            blocks.clear();
            m_segments.clear();
            m_lastParsedBytes += size;
            addSegment(0, size, MarkdownParser::parse(all).blocks);
            return false;
        }

        const bool longEnough = lineBegin >= segmentBegin + qMax<qsizetype>(1, m_minimumSegmentBytes);
        if (longEnough && previousBlank && !open && startsFreshBlock(line)) {
            const QByteArrayView before = all.sliced(segmentBegin, lineBegin - segmentBegin);
            MarkdownParser::Result parsed = MarkdownParser::parse(before);
            m_lastParsedBytes += before.size();
            if (!parsed.endsInVerbatimBlock
                || MarkdownParser::closedAtEnd(before.sliced(qMax<qsizetype>(0, parsed.verbatimBlockStart)))) {
                addSegment(segmentBegin, lineBegin, std::move(parsed.blocks));
                segmentBegin = lineBegin;
            }
        }

        if (fence.ch) {
            if (closesFence(line, fence))
                fence = {};
        } else if (!htmlEnd.isEmpty()) {
            if (endsHtmlBlock(line, htmlEnd))
                htmlEnd = {};
        } else {
            fence = fenceOpening(line);
            fenceLineBegin = lineBegin;
            if (!fence.ch)
                htmlEnd = htmlBlockEnd(line);
        }
        previousBlank = isBlank(line);
        lineBegin = lineEnd + 1;
    }

    const QByteArrayView rest = all.sliced(segmentBegin);
    m_lastParsedBytes += rest.size();
    MarkdownParser::Result parsed = MarkdownParser::parse(rest);
    // An unindented fence left open at the end, which md4c read as the last block: appended text can go on it.
    if (fence.ch && parsed.endsInVerbatimBlock && parsed.verbatimBlockStart >= 0 && !parsed.blocks.isEmpty()
        && parsed.blocks.last()->kind == MarkdownBlock::Kind::Code && parsed.blocks.last()->fenced
        && segmentBegin + parsed.verbatimBlockStart == fenceLineBegin && indentOf(all.sliced(fenceLineBegin)) == 0) {
        const char *newline = static_cast<const char *>(
            std::memchr(all.data() + fenceLineBegin, '\n', size_t(size - fenceLineBegin)));
        if (newline) {
            const qsizetype contentBegin = newline - all.data() + 1;
            const QByteArrayView content = all.sliced(contentBegin);
            if (!content.contains('\r') && !content.contains('\0')) {
                m_openFence.valid = true;
                m_openFence.ch = fence.ch;
                m_openFence.length = fence.length;
                m_openFence.contentBegin = contentBegin;
                m_openFence.lastLineBegin = lastLineBegin;
            }
        }
    }
    addSegment(segmentBegin, size, std::move(parsed.blocks));
    return true;
}

bool MarkdownDocument::appendToOpenFence(const QString &text, QStringView added, Update &update)
{
    if (added.contains(u'\r') || added.contains(QChar(0)) || m_blocks.isEmpty() || m_segments.isEmpty()
        || added.front().isLowSurrogate() || added.back().isHighSurrogate())
        return false; // a character cut in two is read with the whole text
    const QByteArray addedUtf8 = added.toUtf8();
    // No line from the last one on may close the fence.
    const Fence fence{m_openFence.ch, m_openFence.length};
    const QByteArrayView oldTail = QByteArrayView(m_utf8).sliced(m_openFence.lastLineBegin);
    QByteArray tail;
    tail.reserve(oldTail.size() + addedUtf8.size());
    tail.append(oldTail.data(), oldTail.size());
    tail.append(addedUtf8);
    qsizetype lastLineBegin = m_openFence.lastLineBegin;
    for (qsizetype at = 0; at <= tail.size();) {
        qsizetype end = tail.indexOf('\n', at);
        if (end < 0)
            end = tail.size();
        const QByteArrayView line = QByteArrayView(tail).sliced(at, end - at);
        // md4c writes a line of blanks, and tabs in a line's indentation, differently from the text: parse those.
        if (m_openFence.lastLineBegin + at >= m_openFence.contentBegin
            && (closesFence(line, fence) || (!line.isEmpty() && isBlank(line)) || indentHasTab(line)))
            return false;
        if (end == tail.size())
            break;
        at = end + 1;
        lastLineBegin = m_openFence.lastLineBegin + at;
    }

    // md4c's code is the content with its final line break dropped.
    const MarkdownBlock &old = *m_blocks.last();
    const bool oldHadContent = m_utf8.size() > m_openFence.contentBegin;
    QString addedCode = oldHadContent && m_utf8.endsWith('\n') ? QStringLiteral("\n") : QString();
    addedCode += added;
    if (addedCode.endsWith(u'\n'))
        addedCode.chop(1);
    auto grown = std::make_shared<MarkdownBlock>(old);
    grown->code += addedCode;
    grown->richText.chop(richtext::kCodeBlockClose.size());
    richtext::appendEscaped(grown->richText, addedCode);
    grown->richText += richtext::kCodeBlockClose;

    m_text = text;
    m_utf8.append(addedUtf8);
    m_lastParsedBytes = 0;
    m_openFence.lastLineBegin = lastLineBegin;
    m_segments.last().end = m_utf8.size();
    update.oldCount = update.newCount = int(m_blocks.size());
    if (addedCode.isEmpty() && *grown == old)
        return true;
    m_blocks.last() = std::move(grown);
    update.changed = {int(m_blocks.size()) - 1};
    return true;
}

} // namespace talvora
