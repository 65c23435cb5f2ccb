#include "markdowndocument.h"

#include "markdownparser.h"

#include <cctype>
#include <cstring>

namespace talvora {

namespace {

// md4c's blanks: a line of these alone is a blank line ("\v" and "\f" are not blanks).
bool isBlankChar(char c) { return c == ' ' || c == '\t'; }

bool isBlank(QByteArrayView line)
{
    for (char c : line) {
        if (!isBlankChar(c))
            return false;
    }
    return true;
}

// The line that starts at `from`: its end (where its line break starts) and the start of the next line. False when
// the line is not complete yet: no line break, or a CR at the very end that a LF may still follow. md4c ends lines
// at "\n", "\r\n" and a bare "\r". `mayHoldCr` false: the text from `from` on holds no CR.
bool completeLine(QByteArrayView text, qsizetype from, qsizetype *end, qsizetype *next, bool mayHoldCr = true)
{
    const char *data = text.data();
    const qsizetype size = text.size();
    if (from >= size)
        return false;
    const auto *lf = static_cast<const char *>(std::memchr(data + from, '\n', size_t(size - from)));
    const qsizetype lfAt = lf ? lf - data : size;
    // A CR before it ends the line there (a CR is rare: the line is searched again only up to the LF).
    const auto *cr =
        mayHoldCr ? static_cast<const char *>(std::memchr(data + from, '\r', size_t(lfAt - from))) : nullptr;
    if (cr) {
        const qsizetype at = cr - data;
        if (at + 1 >= size)
            return false;
        *end = at;
        *next = data[at + 1] == '\n' ? at + 2 : at + 1;
        return true;
    }
    if (!lf)
        return false;
    *end = lfAt;
    *next = lfAt + 1;
    return true;
}

// Whether `text` holds `needle` (a few bytes): the first byte is looked for with memchr, which is much faster on long
// texts than a general substring search.
bool holds(QByteArrayView text, QByteArrayView needle)
{
    const char *at = text.data();
    const char *const end = text.data() + text.size();
    while (end - at >= needle.size()) {
        at = static_cast<const char *>(std::memchr(at, needle[0], size_t(end - at - needle.size() + 1)));
        if (!at)
            return false;
        if (std::memcmp(at + 1, needle.data() + 1, size_t(needle.size() - 1)) == 0)
            return true;
        ++at;
    }
    return false;
}

// The unfinished last line without the CR it may end with.
QByteArrayView withoutCr(QByteArrayView line) { return line.endsWith('\r') ? line.chopped(1) : line; }

// Leading spaces, or 4 as soon as a tab comes first (such a line is no fence, heading or HTML block start).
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

bool closesFence(QByteArrayView line, char ch, qsizetype length)
{
    const qsizetype indent = indentOf(line);
    if (indent > 3)
        return false;
    qsizetype end = indent;
    while (end < line.size() && line[end] == ch)
        ++end;
    return end - indent >= length && isBlank(line.sliced(end));
}

// "# Title" (1-6 "#", then a blank or the end of the line), indented at most 3.
bool isAtxHeading(QByteArrayView line)
{
    const qsizetype indent = indentOf(line);
    qsizetype end = indent;
    while (end < line.size() && line[end] == '#')
        ++end;
    return indent <= 3 && end > indent && end - indent <= 6 && (end == line.size() || isBlankChar(line[end]));
}

// A line of one of "-", "*", "_", "=" (and blanks), at least 3: a thematic break or a setext underline, either of
// which ends the block it is in (md4c confirms before anything is frozen).
bool isBreakLine(QByteArrayView line)
{
    char mark = 0;
    int count = 0;
    for (char c : line) {
        if (isBlankChar(c))
            continue;
        if (mark == 0 && std::strchr("-*_=", c) && c != '\0')
            mark = c;
        if (c != mark)
            return false;
        ++count;
    }
    return count >= 3;
}

bool containsNoCase(QByteArrayView text, const char *needle)
{
    const qsizetype length = qsizetype(std::strlen(needle));
    for (qsizetype i = 0; i + length <= text.size(); ++i) {
        if (qstrnicmp(text.data() + i, needle, length) == 0)
            return true;
    }
    return false;
}

bool startsWithNoCase(QByteArrayView text, const char *prefix)
{
    const qsizetype length = qsizetype(std::strlen(prefix));
    return text.size() >= length && qstrnicmp(text.data(), prefix, length) == 0;
}

constexpr const char *kVerbatimTags[] = {"script", "pre", "style", "textarea"};

bool closesVerbatimTag(QByteArrayView line)
{
    for (const char *tag : kVerbatimTags) {
        if (containsNoCase(line, (QByteArray("</") + tag + '>').constData()))
            return true;
    }
    return false;
}

} // namespace

void MarkdownDocument::reset()
{
    m_text.clear();
    m_utf8.clear();
    m_pendingHigh = 0;
    m_frozenBlocks = 0;
    m_frozenBytes = 0;
    m_scan = Scanner{};
    m_open = OpenFence{};
}

void MarkdownDocument::append(QStringView text)
{
    if (text.isEmpty())
        return;
    m_text.append(text);
    encodePending(text);
    m_dirty = true;
}

void MarkdownDocument::encodePending(QStringView text)
{
    // A surrogate pair cut between two pieces is encoded once both halves are there.
    QString joined;
    if (m_pendingHigh) {
        joined.reserve(text.size() + 1);
        joined.append(QChar(m_pendingHigh));
        joined.append(text);
        text = joined;
        m_pendingHigh = 0;
    }
    if (!text.isEmpty() && text.back().isHighSurrogate()) {
        m_pendingHigh = text.back().unicode();
        text.chop(1);
    }
    // Converted a few thousand characters at a time into room made for the text (as long as it is ASCII): one
    // converted copy of it all (QString::toUtf8) would hold three bytes for every character, and be copied again.
    constexpr qsizetype kChunk = 4096;
    if (m_utf8.capacity() < m_utf8.size() + text.size())
        m_utf8.reserve(qMax(m_utf8.size() + text.size(), 2 * m_utf8.capacity()));
    for (qsizetype at = 0, length = 0; at < text.size(); at += length) {
        length = qMin(kChunk, text.size() - at);
        if (at + length < text.size() && text[at + length - 1].isHighSurrogate())
            --length; // a surrogate pair stays in one chunk
        m_utf8.append(text.sliced(at, length).toUtf8());
    }
}

MarkdownDocument::Update MarkdownDocument::setText(const QString &text)
{
    // The earlier blocks stay as the "old tail", so that equal ones keep their objects.
    QVector<MarkdownBlockPtr> old = std::move(m_blocks);
    reset();
    m_blocks = std::move(old);
    m_text = text; // shared, not copied
    encodePending(text);
    m_dirty = true;
    return flush();
}

MarkdownDocument::Update MarkdownDocument::flush()
{
    Update update;
    update.oldCount = update.newCount = int(m_blocks.size());
    if (!m_dirty)
        return update;
    m_dirty = false;
    m_lastParsedBytes = 0;
    scan();
    if (!growOpenFence(update))
        readTail(update);
    return update;
}

void MarkdownDocument::scan()
{
    const QByteArrayView all(m_utf8);
    Scanner &s = m_scan;
    qsizetype end = 0;
    qsizetype next = 0;
    // Lines that may define a link reference are looked for only when the new text has a "]:" at all, and CRs only
    // when it has one.
    const bool anyDefinition = holds(all.sliced(s.pos), "]:");
    const bool anyCr = all.sliced(s.pos).contains('\r');
    for (;;) {
        if (s.fenceChar && !anyCr)
            skipFencedLines();
        if (!completeLine(all, s.pos, &end, &next, anyCr))
            break;
        const QByteArrayView line = all.sliced(s.pos, end - s.pos);
        const bool open = s.fenceChar != 0 || s.html != HtmlEnd::None;
        if (!open && s.afterBreak && s.pos > m_frozenBytes && !line.isEmpty()) {
            const char c = line[0];
            // After a blank line (or the end of a block) a line starting in the first column with anything that
            // cannot go on with a list, a quote or indented code starts a new top-level block. A byte-order mark
            // would be dropped at the start of a text read on its own.
            if (!isBlankChar(c) && !std::strchr("-+*>0123456789", c) && !line.startsWith("\xEF\xBB\xBF")
                && !(s.afterHtml && c == '<'))
                s.cut = s.pos;
        }

        s.afterHtml = false;
        if (s.fenceChar) {
            s.afterBreak = closesFence(line, s.fenceChar, s.fenceLength);
            if (s.afterBreak)
                s.fenceChar = 0;
        } else if (s.html != HtmlEnd::None) {
            bool ends = false;
            switch (s.html) {
            case HtmlEnd::Tag: ends = closesVerbatimTag(line); break;
            case HtmlEnd::Comment: ends = holds(line, "-->"); break;
            case HtmlEnd::Processing: ends = holds(line, "?>"); break;
            case HtmlEnd::Declaration: ends = line.contains('>'); break;
            case HtmlEnd::CData: ends = holds(line, "]]>"); break;
            case HtmlEnd::None: break;
            }
            s.afterBreak = s.afterHtml = ends;
            if (ends)
                s.html = HtmlEnd::None;
        } else if (const Fence fence = fenceOpening(line); fence.ch) {
            s.fenceChar = fence.ch;
            s.fenceLength = fence.length;
            s.fenceLineBegin = s.pos;
            s.afterBreak = false;
        } else {
            if (anyDefinition && holds(line, "]:"))
                s.mayDefine = true;
            // Most lines start (after their indentation) with a character that begins no fence, HTML block, heading
            // or break and are not blank: they only go on with the block they are in.
            qsizetype first = 0;
            while (first < line.size() && isBlankChar(line[first]))
                ++first;
            if (first < line.size() && !std::strchr("`~<#-*_=", line[first])) {
                s.afterBreak = false;
                s.pos = next;
                continue;
            }
            // HTML blocks that may hold blank lines: they end at their end marker (on this line already, or later).
            HtmlEnd html = HtmlEnd::None;
            bool endsHere = false;
            const qsizetype indent = indentOf(line);
            const QByteArrayView rest = indent <= 3 ? line.sliced(indent) : QByteArrayView();
            if (rest.startsWith('<')) {
                for (const char *tag : kVerbatimTags) {
                    const qsizetype length = qsizetype(std::strlen(tag)) + 1;
                    if (startsWithNoCase(rest, (QByteArray("<") + tag).constData())
                        && (rest.size() == length || isBlankChar(rest[length]) || rest[length] == '>')) {
                        html = HtmlEnd::Tag;
                        endsHere = closesVerbatimTag(rest);
                    }
                }
                if (html == HtmlEnd::None) {
                    if (rest.startsWith("<!--")) {
                        html = HtmlEnd::Comment;
                        endsHere = holds(rest.sliced(4), "-->");
                    } else if (rest.startsWith("<?")) {
                        html = HtmlEnd::Processing;
                        endsHere = holds(rest.sliced(2), "?>");
                    } else if (rest.startsWith("<![CDATA[")) {
                        html = HtmlEnd::CData;
                        endsHere = holds(rest.sliced(9), "]]>");
                    } else if (rest.size() > 2 && rest[1] == '!' && std::isalpha(uchar(rest[2]))) {
                        html = HtmlEnd::Declaration;
                        endsHere = rest.sliced(2).contains('>');
                    }
                }
            }
            if (html != HtmlEnd::None && !endsHere) {
                s.html = html;
                s.afterBreak = false;
            } else {
                s.afterHtml = endsHere;
                s.afterBreak = endsHere || isBlank(line) || isAtxHeading(line) || isBreakLine(line);
            }
        }
        s.pos = next;
    }
}

void MarkdownDocument::skipFencedLines()
{
    // Only a line with the fence's character within its first four columns may close the fence: the complete lines
    // before the first such line are code, and change nothing here. Lines end at LF only here (the text has no CR).
    const char *data = m_utf8.constData();
    const qsizetype size = m_utf8.size();
    Scanner &s = m_scan;
    qsizetype from = s.pos;
    for (;;) {
        const auto *found = static_cast<const char *>(std::memchr(data + from, s.fenceChar, size_t(size - from)));
        const qsizetype at = found ? found - data : size;
        // The start of the line that holds it (or of the unfinished last line).
        qsizetype lineStart = at;
        while (lineStart > s.pos && data[lineStart - 1] != '\n')
            --lineStart;
        if (!found || at - lineStart <= 3) {
            if (lineStart > s.pos)
                s.afterBreak = false;
            s.pos = lineStart;
            return;
        }
        // Too far into its line: look on from the next line.
        const auto *lf = static_cast<const char *>(std::memchr(found, '\n', size_t(size - at)));
        if (!lf) {
            if (lineStart > s.pos)
                s.afterBreak = false;
            s.pos = lineStart;
            return;
        }
        from = lf - data + 1;
    }
}

QString MarkdownDocument::fenceCode(QByteArrayView lines, bool first)
{
    // md4c reads a block's first line a little differently (a byte-order mark at its start is dropped): lines that are
    // not the first go behind a line "x", which is taken off again.
    QByteArray text;
    text.reserve(m_open.fenceLine.size() + 2 + lines.size());
    text.append(m_open.fenceLine);
    if (!first)
        text.append("x\n");
    text.append(lines.data(), lines.size());
    m_lastParsedBytes += text.size();
    const MarkdownParser::Result parsed = MarkdownParser::parse(QByteArrayView(text));
    const QString code = parsed.blocks.isEmpty() ? QString() : parsed.blocks.first()->code;
    return first ? code : code.sliced(qMin<qsizetype>(2, code.size()));
}

bool MarkdownDocument::growOpenFence(Update &update)
{
    if (!m_open.block)
        return false;
    const QByteArrayView unfinished = QByteArrayView(m_utf8).sliced(m_scan.pos);
    if (m_scan.fenceChar == 0 || m_scan.fenceLineBegin != m_open.fenceLineBegin
        || (!unfinished.isEmpty() && closesFence(withoutCr(unfinished), m_scan.fenceChar, m_scan.fenceLength))) {
        m_open = OpenFence{};
        return false;
    }
    QString &code = m_open.block->code;
    qsizetype &lineBreaks = m_open.block->codeLineBreaks;
    lineBreaks -= countLineBreaks(QStringView(code).last(m_open.provisional));
    code.chop(m_open.provisional);
    const qsizetype changedFrom = code.size();
    if (m_scan.pos > m_open.committedEnd) {
        const QString lines = fenceCode(
            QByteArrayView(m_utf8).sliced(m_open.committedEnd, m_scan.pos - m_open.committedEnd), !m_open.hasLines);
        if (m_open.hasLines) {
            code += u'\n';
            ++lineBreaks;
        }
        code += lines;
        lineBreaks += countLineBreaks(lines);
        m_open.hasLines = true;
        m_open.committedEnd = m_scan.pos;
    }
    m_open.provisional = 0;
    if (!unfinished.isEmpty()) {
        const QString last = fenceCode(unfinished, !m_open.hasLines);
        if (m_open.hasLines) {
            code += u'\n';
            ++lineBreaks;
            m_open.provisional = 1;
        }
        code += last;
        lineBreaks += countLineBreaks(last);
        m_open.provisional += last.size();
    }
    update.changed = {int(m_blocks.size()) - 1};
    update.codeChangedFrom = changedFrom;
    return true;
}

void MarkdownDocument::readTail(Update &update)
{
    m_utf8.detach(); // the views below stay valid while the probe is written into it
    const QByteArrayView all(m_utf8);
    const QByteArrayView unfinished = all.sliced(m_scan.pos);
    const bool open = m_scan.fenceChar != 0 || m_scan.html != HtmlEnd::None;
    const bool mayDefine = m_scan.mayDefine || (!open && holds(unfinished, "]:"));
    qsizetype cut = m_scan.cut;
    if (!open && m_scan.afterBreak && m_scan.pos > m_frozenBytes && !unfinished.isEmpty()
        && !isBlankChar(unfinished[0]) && !std::strchr("-+*>0123456789\r", unfinished[0])
        && !unfinished.startsWith("\xEF\xBB\xBF") && !(m_scan.afterHtml && unfinished[0] == '<'))
        cut = m_scan.pos;
    m_scan.cut = -1;

    if (mayDefine) {
        // A reference definition reaches every block: nothing stays frozen.
        m_frozenBlocks = 0;
        m_frozenBytes = 0;
        cut = -1;
    }
    const int firstOld = m_frozenBlocks;
    QVector<MarkdownBlockPtr> oldTail = m_blocks.mid(firstOld);
    m_blocks.resize(firstOld);

    // A part read on its own after the frozen text is read from the line break before it on: md4c reads some
    // texts at the very beginning of its input otherwise than the same text after a line, as it is in the whole text.
    const auto contextBefore = [this] { return m_frozenBytes > 0 ? qsizetype(1) : qsizetype(0); };
    if (cut > m_frozenBytes) {
        bool closed = false;
        const qsizetype from = m_frozenBytes - contextBefore();
        const QByteArrayView segment = all.sliced(from, cut - from);
        QVector<MarkdownBlockPtr> frozen;
        const qsizetype probeSize = MarkdownParser::kProbe.size();
        if (cut + probeSize <= m_utf8.size()) {
            // The probe line goes over the text after the cut for the time of the read (no copy of the segment).
            char *at = m_utf8.data() + cut;
            char saved[2];
            static_assert(sizeof(saved) == MarkdownParser::kProbe.size());
            std::memcpy(saved, at, sizeof(saved));
            std::memcpy(at, MarkdownParser::kProbe.data(), sizeof(saved));
            frozen = MarkdownParser::parseProbed(QByteArrayView(m_utf8).sliced(from, cut + probeSize - from), &closed);
            std::memcpy(at, saved, sizeof(saved));
        } else {
            frozen = MarkdownParser::parseClosed(segment, &closed);
        }
        m_lastParsedBytes += cut - m_frozenBytes + 2;
        if (closed) {
            m_blocks.append(std::move(frozen));
            m_frozenBlocks = int(m_blocks.size());
            m_frozenBytes = cut;
        }
    }
    const qsizetype tailFrom = m_frozenBytes - contextBefore();
    MarkdownParser::Result parsed = MarkdownParser::parse(all.sliced(tailFrom));
    m_lastParsedBytes += all.size() - m_frozenBytes;
    m_blocks.append(std::move(parsed.blocks));

    const qsizetype shared = qMin<qsizetype>(m_blocks.size(), firstOld + oldTail.size());
    for (qsizetype i = firstOld; i < shared; ++i) {
        const MarkdownBlockPtr &before = oldTail[i - firstOld];
        if (*m_blocks[i] == *before)
            m_blocks[i] = before;
        else
            update.changed.append(int(i));
    }
    update.newCount = int(m_blocks.size());

    // A fence left open at the end, unindented or indented, at the top level: appended lines go on it.
    m_open = OpenFence{};
    if (m_blocks.size() <= m_frozenBlocks || !parsed.endsInVerbatimBlock || parsed.verbatimBlockStart < 0
        || m_scan.fenceChar == 0 || m_scan.fenceLineBegin != tailFrom + parsed.verbatimBlockStart)
        return;
    const MarkdownBlockPtr &last = m_blocks.last();
    if (last->kind != MarkdownBlock::Kind::Code || !last->fenced
        || (!unfinished.isEmpty() && closesFence(withoutCr(unfinished), m_scan.fenceChar, m_scan.fenceLength)))
        return;
    qsizetype lineEnd = 0;
    qsizetype contentBegin = 0;
    if (!completeLine(all, m_scan.fenceLineBegin, &lineEnd, &contentBegin))
        return;
    m_open.block = std::const_pointer_cast<MarkdownBlock>(last);
    m_open.fenceLineBegin = m_scan.fenceLineBegin;
    // Ended by LF whatever ended it in the text: a CR before lines that start with LF would join them into one break.
    m_open.fenceLine = QByteArray(all.data() + m_scan.fenceLineBegin, lineEnd - m_scan.fenceLineBegin) + '\n';
    m_open.committedEnd = m_scan.pos;
    m_open.hasLines = m_scan.pos > contentBegin;
    const QString &code = last->code;
    if (!unfinished.isEmpty())
        m_open.provisional = m_open.hasLines ? code.size() - code.lastIndexOf(u'\n') : code.size();
}

} // namespace talvora
