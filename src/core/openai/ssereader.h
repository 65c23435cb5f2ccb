#pragma once

#include "openai/models.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace talvora::openai {

// Turns the byte chunks of a server-sent-event reply into chunk records, one reply per reader.
//
// A line is complete once a line feed follows it ("\r\n" counts too); the text after the last line feed waits for
// the next byte chunk, so lines and UTF-8 characters may be split anywhere. Lines that are not "data:" lines
// (comments, "event:", "id:") are skipped. A "data: [DONE]" line ends the handling of its byte chunk. A data line that
// is not a JSON object, or that the record reader rejects, drops the rest of its byte chunk; later chunks are read as
// usual. A reply whose first byte is "{" is a JSON body rather than an event stream: once the body is complete (its
// braces balance) it is parsed, once; when it is an object whose "code" is the integer 141 (a refusal), its text is
// handed back as an error, once, whatever follows it. Until then the body's lines wait.
//
// Every byte is looked at a bounded number of times: the cost of a reply is linear in its length, however it is cut
// into chunks.
class SseReader {
public:
    using ChunkReader = std::function<std::optional<ChatCompletionChunk>(const Json &, QString *error)>;

    struct Result {
        std::vector<ChatCompletionChunk> records;
        // The refusal body, unchanged; no records come with it.
        std::optional<QString> errorText;
        // What went wrong on the way (unreadable lines, a JSON body not complete yet), for the log.
        QStringList problems;
    };

    explicit SseReader(ChunkReader reader = &ChatCompletionChunk::fromJson);

    // Handles one byte chunk of the reply.
    Result feed(QByteArrayView bytes);
    // Handles the end of the reply: a last line without a line feed counts as complete.
    Result finish();

    // The text that waits for more bytes.
    QString pendingText() const { return QString::fromUtf8(m_buffer); }

private:
    enum class Kind { unknown, events, openBody, closedBody };

    // Follows the JSON body's brackets over m_buffer[m_bodyScanned, size); true once they balance.
    bool scanBody();
    // Parses m_buffer[0, length) as the JSON body; a refusal goes to `result`.
    void readBody(qsizetype length, Result &result) const;
    // Handles the complete lines of m_buffer and drops them; the unfinished last line stays.
    void takeLines(Result &result);
    // Handles the complete lines of m_buffer[0, end).
    void handleLines(qsizetype end, Result &result) const;

    ChunkReader m_reader;
    QByteArray m_buffer;
    Kind m_kind = Kind::unknown;
    // m_buffer[0, m_lineScanned) holds no line feed.
    qsizetype m_lineScanned = 0;
    // Where the body's bracket scan stopped, and its state there.
    qsizetype m_bodyScanned = 0;
    qsizetype m_bodyDepth = 0;
    bool m_inString = false;
    bool m_escaped = false;
};

} // namespace talvora::openai
