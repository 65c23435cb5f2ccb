/*
 * Turns a chat reply's bytes, arriving in chunks of any size, into chat records. The first byte
 * decides the mode. A reply starting with '{' is first scanned as one JSON body, with bracket
 * depth, strings and escapes tracked across chunks, and checked for the refusal code. After that,
 * or from the start otherwise, complete lines are taken from the buffer, and each "data:" line is
 * parsed and passed to the chunk reader. `feed` runs once per chunk and `finish` once at the end,
 * and the buffer, scan positions and mode carry over between calls.
 */
#include "openai/ssereader.h"

#include <cstring>

namespace talvora::openai {

namespace {

// A body object whose integer "code" equals this is passed on whole as the stream's text error.
constexpr int RefusalCode = 141;

bool startsWith(const char *begin, const char *end, const char *prefix)
{
    const auto length = static_cast<std::ptrdiff_t>(std::strlen(prefix));
    return end - begin >= length && std::memcmp(begin, prefix, static_cast<size_t>(length)) == 0;
}

QString preview(const char *begin, const char *end)
{
    constexpr std::ptrdiff_t limit = 200;
    const QString text = QString::fromUtf8(begin, std::min(end - begin, limit));
    return end - begin > limit ? text + QStringLiteral("…") : text;
}

// Parses one data line's payload. Bytes that are not UTF-8 become U+FFFD instead of failing the line.
Json parsePayload(const char *begin, const char *end)
{
    // Parses a second time only when the UTF-8 round trip changed the bytes; unchanged bytes would
    // fail the same way again.
    Json json = Json::parse(begin, end, nullptr, false);
    if (json.is_discarded()) {
        const QByteArray repaired = QString::fromUtf8(begin, end - begin).toUtf8();
        if (repaired.size() != end - begin || std::memcmp(repaired.constData(), begin, repaired.size()) != 0)
            json = Json::parse(repaired.constData(), repaired.constData() + repaired.size(), nullptr, false);
    }
    return json;
}

} // namespace

SseReader::SseReader(ChunkReader reader)
    : m_reader(std::move(reader))
{
}

SseReader::Result SseReader::feed(QByteArrayView bytes)
{
    Result result;
    if (bytes.isEmpty())
        return result;
    m_buffer.append(bytes);
    // The mode is fixed by the first non-empty chunk: a leading '{' means a plain JSON body,
    // anything else an event stream.
    if (m_kind == Kind::unknown)
        m_kind = m_buffer.startsWith('{') ? Kind::openBody : Kind::events;

    if (m_kind == Kind::openBody) {
        if (!scanBody()) {
            // Its lines wait with it. The wait after the first chunk is worth a log line, every later one is not.
            if (m_buffer.size() == bytes.size())
                result.problems << QStringLiteral("the reply is not a complete JSON body yet (%1 bytes so far)")
                                       .arg(m_buffer.size());
            return result;
        }
        m_kind = Kind::closedBody;
        // The body's bytes stay in the buffer and pass through the line scan below, where lines
        // not starting with "data:" are skipped.
        readBody(m_bodyScanned, result);
        if (result.errorText)
            return result; // the lines of this chunk wait for the next one
    }
    takeLines(result);
    return result;
}

SseReader::Result SseReader::finish()
{
    Result result;
    if (m_kind == Kind::openBody) {
        m_kind = Kind::closedBody;
        // The unfinished body makes the throwing parse fail, so this only adds a problem line.
        readBody(m_buffer.size(), result); // never complete: only its problem is told
    }
    if (!m_buffer.isEmpty()) {
        // The added line feed lets the last unterminated line be read.
        m_buffer.append('\n');
        handleLines(m_buffer.size(), result);
        m_buffer.clear();
    }
    // Reset so that a later feed scans the buffer from its start.
    m_lineScanned = 0;
    return result;
}

bool SseReader::scanBody()
{
    const char *const data = m_buffer.constData();
    const qsizetype size = m_buffer.size();
    // Resumes where the last chunk stopped, keeping the string and escape state. So `{"a":"}"}`
    // split anywhere ends only at its last brace: the quoted brace is skipped, and the depth falls
    // from 1 to 0 at the end.
    for (qsizetype at = m_bodyScanned; at < size; ++at) {
        const char c = data[at];
        if (m_inString) {
            if (m_escaped)
                m_escaped = false;
            else if (c == '\\')
                m_escaped = true;
            else if (c == '"')
                m_inString = false;
            continue;
        }
        if (c == '"') {
            m_inString = true;
        } else if (c == '{' || c == '[') {
            ++m_bodyDepth;
        } else if ((c == '}' || c == ']') && --m_bodyDepth == 0) {
            m_bodyScanned = at + 1;
            return true;
        }
    }
    m_bodyScanned = size;
    return false;
}

void SseReader::readBody(qsizetype length, Result &result) const
{
    try {
        // This parse throws on bad input. A valid body that is not an object is ignored without a
        // problem.
        const Json body = Json::parse(m_buffer.constData(), m_buffer.constData() + length);
        if (!body.is_object())
            return;
        const auto code = body.find("code");
        if (code != body.end() && code->is_number_integer() && *code == RefusalCode)
            result.errorText = QString::fromUtf8(m_buffer.constData(), length);
    } catch (const Json::exception &e) {
        result.problems << QStringLiteral("the reply's JSON body could not be read: %1").arg(QString::fromUtf8(e.what()));
    }
}

void SseReader::takeLines(Result &result)
{
    // Only the bytes that came since the last look can hold a new line feed.
    const qsizetype lastLineFeed = QByteArrayView(m_buffer).sliced(m_lineScanned).lastIndexOf('\n');
    if (lastLineFeed < 0) {
        m_lineScanned = m_buffer.size();
        return;
    }
    const qsizetype end = m_lineScanned + lastLineFeed + 1;
    handleLines(end, result);
    m_buffer.remove(0, end);
    m_lineScanned = m_buffer.size();
}

void SseReader::handleLines(qsizetype end, Result &result) const
{
    const char *cursor = m_buffer.constData();
    const char *const stop = cursor + end;
    while (cursor < stop) {
        const char *lineEnd = static_cast<const char *>(std::memchr(cursor, '\n', static_cast<size_t>(stop - cursor)));
        if (lineEnd == nullptr)
            lineEnd = stop;
        const char *lineBegin = cursor;
        cursor = lineEnd + 1;
        const char *contentEnd = lineEnd;
        // A CR before the line feed is stripped, so CRLF lines read like LF ones.
        if (contentEnd > lineBegin && contentEnd[-1] == '\r')
            --contentEnd;
        if (contentEnd == lineBegin || !startsWith(lineBegin, contentEnd, "data:"))
            continue; // blank line, comment, "event:", "id:", "retry:"

        const char *payload = lineBegin + 5;
        // One space after "data:" is dropped, as in server-sent events.
        if (payload < contentEnd && *payload == ' ')
            ++payload;
        // "[DONE]" ends the batch: no line after it in the same call is read.
        if (startsWith(payload, contentEnd, "[DONE]"))
            return;

        const Json json = parsePayload(payload, contentEnd);
        QString why;
        std::optional<ChatCompletionChunk> record;
        if (json.is_discarded())
            why = QStringLiteral("not JSON");
        else if (!json.is_object())
            why = QStringLiteral("not a JSON object");
        else
            record = m_reader(json, &why);
        // An unreadable event drops the rest of the batch. `takeLines` still removes those lines,
        // so they are lost, not retried.
        if (!record) {
            result.problems << QStringLiteral("unhandled error: unreadable event (%1), the rest of this part of the "
                                              "reply is dropped: %2")
                                   .arg(why, preview(payload, contentEnd));
            return;
        }
        result.records.push_back(std::move(*record));
    }
}

} // namespace talvora::openai
