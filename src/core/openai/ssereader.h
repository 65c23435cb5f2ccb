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
// usual. A reply whose text begins with "{" is a JSON body rather than an event stream: once it parses and its
// "code" is the integer 141 (a refusal), its whole text is handed back as an error.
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
    void reset() { m_buffer.clear(); }

private:
    // Handles the complete lines of m_buffer[0, end).
    void handleLines(qsizetype end, Result &result) const;

    ChunkReader m_reader;
    QByteArray m_buffer;
};

} // namespace talvora::openai
