/*
 * Carries the client's requests over the HTTP connection. `streamChatViaProxy` wraps a chat body
 * in the proxy envelope, adds the proxy and bearer headers, and hands it to `runChatStream`. That
 * coroutine sends the request, then attaches a `ReplyStreamReader`, which feeds the reply's bytes
 * through the `SseReader` and emits the stream's signals only through `StreamDelivery`.
 * `postJsonReply` sends a plain JSON body, waits for the whole reply with `readToEnd`, and sorts
 * the outcome into an error, a failure or a JSON object for `postJson`. Both coroutines lock the
 * transport through `weak_from_this` before their first suspension, and the current cancel token
 * aborts the reply on both paths.
 */
#include "openai/openaihttpclient.h"

#include "locator.h"
#include "openai/oneshot_p.h"
#include "settings.h"
#include "time/timesource.h"

#include <QNetworkReply>
#include <QPointer>

namespace talvora::openai {

// `OpenAILogger::log` writes here with qCInfo, so its lines also depend on Qt's logging rules for
// "OpenAI".
Q_LOGGING_CATEGORY(lcOpenAI, "OpenAI")

// Emits a stream's signals and keeps its order: nothing after `finished`, `closed` once.
class StreamDelivery {
public:
    static void chunk(ChatCompletionStream &stream, const ChatCompletionChunk &record)
    {
        if (!stream.m_closed && !stream.m_finished)
            Q_EMIT stream.chunk(record);
    }
    static void error(ChatCompletionStream &stream, const StreamError &error)
    {
        if (!stream.m_closed && !stream.m_finished)
            Q_EMIT stream.error(error);
    }
    // `closed` is skipped once the stream has finished, so a stream failed through
    // `deliverFailure` never emits it.
    static void close(ChatCompletionStream &stream)
    {
        if (stream.m_closed || stream.m_finished)
            return;
        stream.m_closed = true;
        Q_EMIT stream.closed();
    }
    static void finish(ChatCompletionStream &stream)
    {
        // Unlike the other three, this ignores `m_closed`: `onEnd` closes first and then finishes,
        // which gives `closed` followed by `finished`.
        if (stream.m_finished)
            return;
        stream.m_finished = true;
        Q_EMIT stream.finished();
    }
};

namespace {

using detail::OneShot;
using detail::ResumeLater;

QString jsonText(const Json &json) { return QString::fromStdString(json.dump()); }

QString replyDataText(const QByteArray &data) { return QString::fromUtf8(data); }

// Reads a streamed reply's bytes into the chat stream until the reply ends; a cancelled token cuts the connection,
// and so does a reply that stays silent for the silence limit.
class ReplyStreamReader : public QObject {
public:
    // `logger` is held by reference and must outlive the reader. `m_done` is shared so the waiting
    // coroutine keeps it after the reader is gone.
    ReplyStreamReader(QNetworkReply *reply, CancelTokenPtr token, std::shared_ptr<ChatCompletionStream> stream,
                      SseReader::ChunkReader reader, const OpenAILogger &logger, std::chrono::milliseconds silenceLimit)
        : m_reply(reply)
        , m_token(std::move(token))
        , m_stream(std::move(stream))
        , m_sse(std::move(reader))
        , m_logger(logger)
        , m_done(std::make_shared<OneShot<bool>>())
        , m_silenceLimit(silenceLimit)
    {
    }

    // Stops a pending silence check. A check that fires anyway finds the `QPointer` empty and does
    // nothing.
    ~ReplyStreamReader() override
    {
        if (m_silenceTimer)
            m_silenceTimer->cancel();
    }

    std::shared_ptr<OneShot<bool>> done() const { return m_done; }

    void start()
    {
        connect(m_reply, &QNetworkReply::readyRead, this, [this] { onData(); });
        connect(m_reply, &QNetworkReply::finished, this, [this] { onEnd(); });
        // Queued: a listener that cancels while it handles a record is not re-entered by the end of the reply.
        connect(m_token.get(), &CancelToken::cancelled, this, [this] { cutOff(); }, Qt::QueuedConnection);
        // A token cancelled before this reader connected will not emit `cancelled` again, so the
        // cut-off is queued here by hand.
        if (m_token->isCancelled())
            QMetaObject::invokeMethod(this, [this] { cutOff(); }, Qt::QueuedConnection);
        // Silence is counted from the moment the reader attaches, not from when the request was
        // sent.
        m_lastBytes = timeSource().now();
        watchSilence(m_silenceLimit);
        // Bytes (and perhaps the end) that came before this reader was attached.
        onData();
        // A reply that already finished is ended here. If `finished` still arrives, `m_ended`
        // makes the second `onEnd` return at once.
        if (m_reply->isFinished())
            onEnd();
    }

private:
    void cutOff()
    {
        // After `onEnd` the reply is already complete, so a late cancel leaves it alone.
        if (!m_ended)
            m_reply->abort(); // ends the reply at once: onEnd() reports the closed connection
    }

    // One timer at a time: it looks at the time of the last bytes when it fires, so bytes cost no timer of their own.
    void watchSilence(std::chrono::milliseconds wait)
    {
        // A limit of zero or less turns the silence check off entirely.
        if (m_silenceLimit.count() <= 0)
            return;
        // The timer can outlive the reader, so the callback goes through a guarded pointer.
        QPointer<ReplyStreamReader> self(this);
        m_silenceTimer = timeSource().startTimer(wait, [self] {
            if (self)
                self->checkSilence();
        });
    }

    void checkSilence()
    {
        if (m_ended)
            return;
        // With a 30 s limit and the last bytes 12 s ago, `silent` is 12 s, so a new timer is set
        // for 18 s. If nothing came by then, `silent` is 30 s and the reply is aborted.
        const auto silent =
            std::chrono::duration_cast<std::chrono::milliseconds>(timeSource().now() - m_lastBytes);
        if (silent < m_silenceLimit) {
            watchSilence(m_silenceLimit - silent);
            return;
        }
        // Set before the abort so that `onEnd` reports silence. Otherwise the abort's
        // `OperationCanceledError` would pick the closed-connection text.
        m_silent = true;
        m_reply->abort(); // onEnd() reports the closed connection
    }

    void onData()
    {
        if (m_ended)
            return;
        // An aborted reply is closed and can no longer be read, so it yields nothing here.
        const QByteArray bytes = m_reply->isOpen() ? m_reply->readAll() : QByteArray();
        if (bytes.isEmpty())
            return;
        // Only non-empty reads move the silence clock.
        m_lastBytes = timeSource().now();
        deliver(m_sse.feed(bytes));
    }

    void onEnd()
    {
        if (m_ended)
            return;
        // Set first so that the `finished` signal, a late cancel and the silence timer all find
        // the reader ended.
        m_ended = true;
        if (m_silenceTimer)
            m_silenceTimer->cancel();
        // Disconnecting keeps later `readyRead` or `cancelled` signals away from a reader that may
        // be destroyed once `m_done` is set.
        disconnect(m_reply, nullptr, this, nullptr);
        disconnect(m_token.get(), nullptr, this, nullptr);
        const QByteArray rest = m_reply->isOpen() ? m_reply->readAll() : QByteArray(); // closed once aborted
        if (!rest.isEmpty())
            deliver(m_sse.feed(rest)); // what came before a break stays delivered
        // Only a clean end flushes the SSE reader, so a last line without a line feed is read only
        // then. After a break that line is dropped.
        if (m_reply->error() == QNetworkReply::NoError) {
            deliver(m_sse.finish());
        } else {
            StreamError error;
            error.kind = StreamError::Kind::byteStream;
            if (m_silent) {
                error.text = QStringLiteral("The reply went silent: nothing came for %1 s")
                                 .arg(std::chrono::duration_cast<std::chrono::seconds>(m_silenceLimit).count());
            } else if (m_reply->error() == QNetworkReply::OperationCanceledError) {
                error.text = QStringLiteral("The connection was closed while the reply streamed");
            } else {
                error.text = QStringLiteral("The reply broke off: %1").arg(m_reply->errorString());
            }
            // A reply with no HTTP status gives 0, which leaves `error.status` unset.
            const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (status != 0)
                error.status = status;
            qWarning().noquote() << "error" << error.toString();
            StreamDelivery::error(*m_stream, error);
        }
        // Close and finish come before `m_done` is set, because setting it is what lets
        // `runChatStream` end and free this reader.
        StreamDelivery::close(*m_stream);
        StreamDelivery::finish(*m_stream);
        m_done->set(true);
    }

    void deliver(const SseReader::Result &result)
    {
        // Reader problems go only to the developer log, not to the stream.
        for (const QString &problem : result.problems)
            m_logger.log(problem);
        // A refusal body reaches listeners as a text error before any records of the same chunk.
        if (result.errorText) {
            StreamError error;
            error.kind = StreamError::Kind::text;
            error.text = *result.errorText;
            StreamDelivery::error(*m_stream, error);
        }
        for (const ChatCompletionChunk &record : result.records) {
            // Once the token is cancelled, the rest of this batch is dropped. The queued `cutOff`
            // then aborts the reply, and `onEnd` reports it.
            if (m_token->isCancelled())
                return; // cut off: the reply ends with the closed connection
            StreamDelivery::chunk(*m_stream, record);
        }
    }

    QNetworkReply *m_reply;
    CancelTokenPtr m_token;
    std::shared_ptr<ChatCompletionStream> m_stream;
    SseReader m_sse;
    const OpenAILogger &m_logger;
    std::shared_ptr<OneShot<bool>> m_done;
    std::chrono::milliseconds m_silenceLimit;
    std::shared_ptr<TimerHandle> m_silenceTimer;
    std::chrono::system_clock::time_point m_lastBytes;
    bool m_silent = false;
    bool m_ended = false;
};

// Waits for the rest of a reply's body. Yields false when the token is cancelled first (the reply is aborted).
QCoro::Task<bool> readToEnd(QNetworkReply *reply, CancelTokenPtr token)
{
    // A finished reply needs no waiting, even when the token is already cancelled.
    if (reply->isFinished())
        co_return true;
    if (token->isCancelled()) {
        reply->abort();
        co_return false;
    }
    auto done = std::make_shared<OneShot<bool>>();
    // Lives on the coroutine frame. It is destroyed when the coroutine returns, which disconnects
    // both lambdas, so later signals touch neither `done` nor the reply.
    QObject context;
    QObject::connect(reply, &QNetworkReply::finished, &context, [done] { done->set(true); });
    QObject::connect(token.get(), &CancelToken::cancelled, &context, [done, reply] {
        // The false outcome is set before the abort, and the abort's own `finished` comes after
        // it.
        done->set(false);
        reply->abort();
    });
    const bool finished = co_await done->wait();
    co_return finished;
}

QCoro::Task<void> deliverFailure(std::shared_ptr<ChatCompletionStream> stream, HttpError error)
{
    // The stream is returned to the caller before this resumes, so its listeners are connected
    // when the signals come. `closed` is never emitted on this path.
    co_await ResumeLater{};
    qWarning().noquote() << "error" << error.toString();
    StreamDelivery::error(*stream, StreamError::fromHttp(error));
    StreamDelivery::finish(*stream);
}

} // namespace

std::shared_ptr<ChatCompletionStream> failedChatStream(HttpError error)
{
    auto stream = std::make_shared<ChatCompletionStream>();
    // The task is not kept. Its coroutine frame holds the stream until the error and `finished`
    // are delivered.
    deliverFailure(stream, std::move(error));
    return stream;
}

// For example, a byte-stream error with status 502 reads "StreamError [byteStream] status 502: The
// reply broke off: ...". Without a status, nothing stands between the head and the colon.
QString StreamError::toString() const
{
    QString head;
    switch (kind) {
    case Kind::text:
        head = QStringLiteral("StreamError [text]");
        break;
    case Kind::http:
        head = QStringLiteral("StreamError [http/%1]").arg(openai::toString(httpKind));
        break;
    case Kind::byteStream:
        head = QStringLiteral("StreamError [byteStream]");
        break;
    }
    if (status)
        head += QStringLiteral(" status %1").arg(*status);
    return head + QStringLiteral(": ") + text;
}

StreamError StreamError::fromHttp(const HttpError &error)
{
    StreamError result;
    result.kind = Kind::http;
    result.httpKind = error.kind;
    result.status = error.status;
    result.text = error.message;
    // The reply body, when there is one, follows the message after "\ndata:".
    if (!error.data.isEmpty())
        result.text += QStringLiteral("\ndata:") + replyDataText(error.data);
    return result;
}

OpenAILogger &OpenAILogger::instance()
{
    static OpenAILogger logger;
    return logger;
}

void OpenAILogger::log(const QString &text) const
{
    if (enabled)
        qCInfo(lcOpenAI).noquote() << text;
}

ApiTokenHolder &ApiTokenHolder::instance()
{
    static ApiTokenHolder holder;
    return holder;
}

void setToken()
{
    // With no `Settings` registered the key becomes empty, and the bearer header then carries only
    // "Bearer ".
    const Settings *settings = ServiceLocator::instance().tryFind<Settings>();
    ApiTokenHolder::instance().apiKey = settings ? settings->providerApiKey : QString();
}

std::vector<std::pair<QByteArray, QByteArray>> authHeaders(const QString &apiKey)
{
    return {{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")},
            {QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + apiKey.toUtf8()}};
}

void AuthHeaderInterceptor::operator()(HttpRequest &request) const
{
    // The key is read on every request, so a later `setToken` applies to the requests sent after
    // it.
    for (const auto &[name, value] : authHeaders(ApiTokenHolder::instance().apiKey))
        request.setHeader(name, value);
}

// Take endpoint path "/openai/v1/chat/completions" with base path "/openai/": `basePath` becomes
// "/openai" and `path` becomes "/v1/chat/completions". A path like "/openaix/v1" keeps its whole
// path, because the match needs the slash after the base.
Json proxyEnvelope(const QUrl &endpoint, const QString &providerBaseUrl, Json body)
{
    QString host = endpoint.host();
    // `QUrl::host` gives an IPv6 address without brackets, so they are added back before a port
    // can be appended.
    if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']'); // IPv6
    // `port()` is -1 when the address names no port, and "hostname" is then the bare host.
    if (endpoint.port() != -1)
        host += QLatin1Char(':') + QString::number(endpoint.port());
    // The path below the provider base address (its whole path when the base has none).
    QString path = endpoint.path();
    QString basePath = QUrl(providerBaseUrl).path();
    while (basePath.endsWith(QLatin1Char('/')))
        basePath.chop(1);
    if (!basePath.isEmpty() && path.startsWith(basePath + QLatin1Char('/')))
        path = path.mid(basePath.size());

    Json envelope = Json::object();
    envelope["hostname"] = host.toStdString();
    envelope["path"] = path.toStdString();
    envelope["method"] = "POST";
    envelope["body"] = std::move(body);
    return envelope;
}

OpenAIHttpClient::OpenAIHttpClient(std::unique_ptr<HttpConnection> connection, OpenAILogger &logger)
    : m_connection(std::move(connection))
    , m_logger(logger)
{
}

OpenAIHttpClient::~OpenAIHttpClient() = default;

std::shared_ptr<ChatCompletionStream> OpenAIHttpClient::streamChatViaProxy(const QString &sessionToken,
                                                                           ChunkReader reader, Json body,
                                                                           CancelTokenPtr token, const QUrl &url)
{
    // Only the URL and body are logged, not the headers that carry the keys and the session token.
    m_logger.log(QStringLiteral("starting request:") + url.toDisplayString());
    m_logger.log(QStringLiteral("request body :") + jsonText(body));
    auto stream = std::make_shared<ChatCompletionStream>();

    HttpRequest request;
    // Without registered `Settings` the request has no address, body or headers. It still goes to
    // `runChatStream`, whose send outcome reaches the stream like any other.
    if (const Settings *settings = ServiceLocator::instance().tryFind<Settings>()) {
        const Json envelope = proxyEnvelope(url, settings->providerBaseUrl, std::move(body));
        const std::string envelopeText = envelope.dump();
        m_logger.log(QStringLiteral("request proxy body :") + QString::fromStdString(envelopeText));
        // `url` itself is only logged and put into the envelope; the request goes to the proxy.
        request.url = QUrl(settings->proxyUrl);
        request.body = QByteArray::fromStdString(envelopeText);
        request.setHeader("X-Parse-Application-Id", settings->appId.toUtf8());
        request.setHeader("X-Parse-REST-API-Key", settings->restApiKey.toUtf8());
        request.setHeader("X-Parse-Session-Token", sessionToken.toUtf8());
        for (const auto &[name, value] : authHeaders(ApiTokenHolder::instance().apiKey))
            request.setHeader(name, value);
    } else {
        m_logger.log(QStringLiteral("no settings: the chat proxy address is unknown"));
    }
    // Runs on its own; the stream and this transport stay alive until it ends.
    runChatStream(stream, std::move(reader), std::move(request), std::move(token));
    return stream;
}

QCoro::Task<void> OpenAIHttpClient::runChatStream(std::shared_ptr<ChatCompletionStream> stream, ChunkReader reader,
                                                  HttpRequest request, CancelTokenPtr token)
{
    // Empty when the transport is not owned by a `shared_ptr`. Otherwise it keeps `m_connection`
    // and the logger alive across the suspensions below.
    const std::shared_ptr<OpenAIHttpClient> keepAlive = weak_from_this().lock();
    co_await ResumeLater{}; // nothing reaches the stream before its listener is connected

    auto pending = m_connection->send(request, token);
    HttpOutcome outcome = co_await pending;
    // A failed send ends the stream with an error and `finished`, but no `closed`.
    if (!outcome.ok()) {
        const StreamError error = StreamError::fromHttp(*outcome.error);
        qWarning().noquote() << "error" << outcome.error->toString();
        StreamDelivery::error(*stream, error);
        StreamDelivery::finish(*stream);
        co_return;
    }
    m_logger.log(QStringLiteral("Open AI Proxy Response's Request: %1 (status %2)")
                     .arg(request.describe())
                     .arg(outcome.status));
    // The reader lives on this frame and reads `outcome.reply`, which the frame also holds, so the
    // coroutine must not return before `done` is set.
    ReplyStreamReader reading(outcome.reply.get(), token, stream, std::move(reader), m_logger,
                              m_connection->timeouts().silenceLimit);
    auto done = reading.done();
    reading.start();
    co_await done->wait();
}

QCoro::Task<OpenAIHttpClient::JsonReply> OpenAIHttpClient::postJsonReply(QUrl url, Json body, CancelTokenPtr token)
{
    // Taken before the first suspension, for the same reason as in `runChatStream`.
    const std::shared_ptr<OpenAIHttpClient> keepAlive = weak_from_this().lock();
    m_logger.log(QStringLiteral("starting request"));
    m_logger.log(QStringLiteral("request body :") + jsonText(body));

    HttpRequest request;
    request.url = std::move(url);
    request.body = QByteArray::fromStdString(body.dump());
    auto pending = m_connection->send(request, token);
    HttpOutcome outcome = co_await pending;

    // An ok outcome still has its body to come. A cancel or a broken connection while it arrives
    // turns the outcome into an error.
    if (outcome.ok()) {
        auto reading = readToEnd(outcome.reply.get(), token);
        const bool read = co_await reading;
        if (!read) {
            HttpError error;
            error.kind = HttpErrorKind::cancel;
            error.message = QStringLiteral("The request was cancelled");
            outcome.error = error;
        } else if (outcome.reply->error() != QNetworkReply::NoError) {
            HttpError error;
            error.kind = HttpErrorKind::connection;
            error.message = outcome.reply->errorString();
            error.status = outcome.status;
            outcome.error = error;
        }
    }

    JsonReply reply;
    if (!outcome.ok()) {
        const HttpError &error = *outcome.error;
        // The data reads "null" only when there was neither a body nor a status. An error with a
        // status but no body gives empty data.
        const QString data = error.data.isEmpty() && !error.status ? QStringLiteral("null") : replyDataText(error.data);
        const QString status = error.status ? QString::number(*error.status) : QStringLiteral("null");
        m_logger.log(QStringLiteral("error code: %1, message :%2\ndata:%3").arg(status, error.message, data));
        reply.error = ApiRequestError{error.message + QStringLiteral(" \ndata:") + data, error.status};
        co_return reply;
    }

    const QByteArray data = outcome.reply->readAll();
    // Any status but 200, a 201 included, counts as an error carrying the body as its text.
    if (outcome.status != 200) {
        m_logger.log(QStringLiteral("error code: %1, message :%2").arg(outcome.status).arg(replyDataText(data)));
        reply.error = ApiRequestError{replyDataText(data), outcome.status};
        co_return reply;
    }
    // The non-throwing parse marks bad input as discarded instead of raising.
    Json json = Json::parse(data.constData(), data.constData() + data.size(), nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        // Only the first 200 bytes of the reply are quoted in the failure.
        reply.failure = QStringLiteral("The reply is not a JSON object: %1").arg(replyDataText(data.left(200)));
        m_logger.log(reply.failure);
        co_return reply;
    }
    m_logger.log(QStringLiteral("============= success =================="));
    reply.json = std::move(json);
    co_return reply;
}

} // namespace talvora::openai
