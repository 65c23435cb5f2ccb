#pragma once

#include "openai/httpconnection.h"
#include "openai/models.h"

#include <QObject>
#include <QString>

#include <optional>

namespace talvora::openai {

// An error delivered by a chat stream.
struct StreamError {
    enum class Kind {
        text,       // the proxy refused: `text` is its JSON body ({"code":141,"error":...}), unchanged
        http,       // the request failed before its reply began (after the retries): see `httpKind`
        byteStream, // the reply broke off while it streamed, went silent too long, or `cancel` cut it off
    };

    Kind kind = Kind::http;
    HttpErrorKind httpKind = HttpErrorKind::other; // for Kind::http
    QString text;
    std::optional<int> status;

    static StreamError fromHttp(const HttpError &error);
    // "StreamError [text]: ...", "StreamError [http/receiveTimeout] status 502: ...", ...
    QString toString() const;
};

// The output of one streamed chat request, returned before anything is sent. Its signals come later, from the event
// loop, in this order:
//   chunk*                     each record of the reply, in order
//   error                      a refusal (kind text; the reply then goes on to its end), or a broken, silent or
//                              cut reply (kind byteStream)
//   closed                     the reply ended (also after a refusal or a broken reply)
//   finished                   nothing more comes; always the last signal
// A request that fails before its reply began (a time-out, an error status, a connection failure, a cancellation)
// gives one `error` of kind http and then `finished`, without `closed`.
class ChatCompletionStream : public QObject {
    Q_OBJECT
public:
    bool isClosed() const { return m_closed; }
    bool isFinished() const { return m_finished; }

Q_SIGNALS:
    void chunk(const talvora::openai::ChatCompletionChunk &chunk);
    void error(const talvora::openai::StreamError &error);
    void closed();
    void finished();

private:
    friend class StreamDelivery;
    bool m_closed = false;
    bool m_finished = false;
};

} // namespace talvora::openai

Q_DECLARE_METATYPE(talvora::openai::StreamError)
