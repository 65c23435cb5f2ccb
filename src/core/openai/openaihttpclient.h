#pragma once

#include "openai/chatcompletionstream.h"
#include "openai/httpconnection.h"
#include "openai/models.h"
#include "openai/ssereader.h"

#include <QCoro/QCoroTask>
#include <QLoggingCategory>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace talvora::openai {

Q_DECLARE_LOGGING_CATEGORY(lcOpenAI)

// The client's developer log, under the category "OpenAI". Writes only while enabled. Never given headers, keys or
// the session token.
class OpenAILogger {
public:
    static OpenAILogger &instance();

    bool enabled = false;
    void log(const QString &text) const;
};

// The provider API key, sent as bearer key on every request of the client.
class ApiTokenHolder {
public:
    static ApiTokenHolder &instance();

    QString apiKey;
};

// Stores the provider API key of the registered `Settings` in `ApiTokenHolder` (empty when none is registered).
void setToken();

// The headers added to every request: "Content-Type": "application/json", "Authorization": "Bearer <key>".
std::vector<std::pair<QByteArray, QByteArray>> authHeaders(const QString &apiKey);

// The request step that adds `authHeaders` for the current `ApiTokenHolder` key, replacing headers of those names.
struct AuthHeaderInterceptor {
    void operator()(HttpRequest &request) const;
};

// The outcome of `postJson`: the record, or why there is none.
template <typename T> struct ApiResult {
    std::optional<T> value;
    // The HTTP exchange failed (an error status, a time-out, a cancellation, a broken connection), or the reply had
    // a 2xx status other than 200.
    std::optional<ApiRequestError> error;
    // Any other failure: a reply that is not a JSON object, or that the reader rejects.
    QString failure;

    bool ok() const { return value.has_value(); }
    QString errorText() const
    {
        if (error)
            return error->toString();
        return failure;
    }
};

// The chat endpoint's address below the provider base address, and the proxy envelope built around a request body:
// {"hostname", "path", "method": "POST", "body"}. "hostname" carries the port when the address has one.
Json proxyEnvelope(const QUrl &endpoint, const QString &providerBaseUrl, Json body);

// A stream that fails with `error` (kind http) from the event loop, for a request that cannot be sent.
std::shared_ptr<ChatCompletionStream> failedChatStream(HttpError error);

// The transport of the OpenAI-style client: the HTTP connection (time-outs, request steps, retries) and the logger.
// Requests under way keep the transport alive.
class OpenAIHttpClient : public std::enable_shared_from_this<OpenAIHttpClient> {
public:
    using ChunkReader = SseReader::ChunkReader;

    OpenAIHttpClient(std::unique_ptr<HttpConnection> connection, OpenAILogger &logger);
    ~OpenAIHttpClient();

    HttpConnection &connection() { return *m_connection; }
    OpenAILogger &logger() { return m_logger; }

    // Posts the body, wrapped in the proxy envelope, to the proxy address of `Settings` with the proxy headers and
    // `sessionToken`; returns the output stream at once.
    std::shared_ptr<ChatCompletionStream> streamChatViaProxy(const QString &sessionToken, ChunkReader reader,
                                                             Json body, CancelTokenPtr token, const QUrl &url);

    // Posts the body to `url` and reads the reply as a JSON object with `reader` (a record type's `fromJson`).
    template <typename T>
    QCoro::Task<ApiResult<T>> postJson(QUrl url, Json body, CancelTokenPtr token,
                                       std::function<std::optional<T>(const Json &, QString *)> reader)
    {
        auto pending = postJsonReply(std::move(url), std::move(body), std::move(token));
        JsonReply reply = co_await pending;
        ApiResult<T> result;
        result.error = std::move(reply.error);
        result.failure = std::move(reply.failure);
        if (result.error || !result.failure.isEmpty())
            co_return result;
        QString why;
        result.value = reader(reply.json, &why);
        if (!result.value)
            result.failure = QStringLiteral("The reply could not be read: %1").arg(why);
        co_return result;
    }

private:
    struct JsonReply {
        Json json; // the reply object of a 200 reply
        std::optional<ApiRequestError> error;
        QString failure;
    };
    QCoro::Task<JsonReply> postJsonReply(QUrl url, Json body, CancelTokenPtr token);
    QCoro::Task<void> runChatStream(std::shared_ptr<ChatCompletionStream> stream, ChunkReader reader,
                                    HttpRequest request, CancelTokenPtr token);

    std::unique_ptr<HttpConnection> m_connection;
    OpenAILogger &m_logger;
};

} // namespace talvora::openai
