#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;

namespace talvora::openai {

class ConnectionSlots;

// Cancels the requests that carry it. Once cancelled it stays cancelled.
class CancelToken : public QObject {
    Q_OBJECT
public:
    bool isCancelled() const { return m_cancelled; }
    // Cancelling again changes nothing.
    void cancel();

Q_SIGNALS:
    void cancelled();

private:
    bool m_cancelled = false;
};
using CancelTokenPtr = std::shared_ptr<CancelToken>;

// Limits of one attempt. The connect time-out counts from the moment the request may use a connection (not while it
// waits behind the other requests to its host). The receive time-out counts from the end of sending and bounds the
// wait for the reply's headers and its first body bytes. A streamed reply that then stays silent for the silence
// limit is cut off like a broken connection.
struct HttpTimeouts {
    std::chrono::milliseconds connectTimeout{6000};
    std::chrono::milliseconds sendTimeout{6000};
    std::chrono::milliseconds receiveTimeout{20000};
    std::chrono::milliseconds silenceLimit{60000};
};

// Why an HTTP request failed.
enum class HttpErrorKind {
    cancel,         // its cancel token was cancelled before the reply began
    connectTimeout, // no connection within the connect time-out
    sendTimeout,    // the request was not sent within the send time-out
    receiveTimeout, // no headers and first body bytes within the receive time-out
    badStatus,      // the reply's status is not 2xx
    connection,     // the connection failed or broke
    other,          // the request could not be made (e.g. a bad address)
};
QString toString(HttpErrorKind kind);

struct HttpError {
    HttpErrorKind kind = HttpErrorKind::other;
    std::optional<int> status; // the reply's status, when a reply came
    QString message;
    QByteArray data; // the reply's body, for an error status

    // The kind, the status and the message (never headers).
    QString toString() const;
};

// One request: sent again as it is, body included, by every retry.
struct HttpRequest {
    QUrl url;
    QByteArray method = QByteArrayLiteral("POST");
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // Sets a header, replacing one of the same name (case-insensitive).
    void setHeader(const QByteArray &name, const QByteArray &value);
    QByteArray header(const QByteArray &name) const;
    // The method and address, never the headers.
    QString describe() const;
};

// The end of a request: a reply whose headers and first body bytes came (or that ended without a body), or the error
// that ended it.
struct HttpOutcome {
    struct ReplyDeleter {
        void operator()(QNetworkReply *reply) const;
    };
    using ReplyPtr = std::unique_ptr<QNetworkReply, ReplyDeleter>;

    ReplyPtr reply;
    int status = 0;
    std::optional<HttpError> error;

    bool ok() const { return !error.has_value(); }
};

// A request step, run on every attempt (retries included) before the request goes out.
using RequestStep = std::function<void(HttpRequest &)>;
// Whether an attempt that failed with this error is tried again.
using RetryRule = std::function<bool(const HttpError &)>;

// The rule of the OpenAI-style client: status 502 and failures without a status (connection failures, time-outs)
// are retried; other statuses, cancellations and requests that cannot be made are not.
bool defaultRetryRule(const HttpError &error);

// An HTTP client over Qt Network with the attempt time-outs, request steps and a retry rule. Every wait goes through
// the program's time source.
class HttpConnection {
public:
    explicit HttpConnection(HttpTimeouts timeouts);
    ~HttpConnection();
    HttpConnection(const HttpConnection &) = delete;
    HttpConnection &operator=(const HttpConnection &) = delete;

    const HttpTimeouts &timeouts() const { return m_timeouts; }

    void addRequestStep(RequestStep step) { m_steps.push_back(std::move(step)); }
    // The waits before retry 1, 2, 3...; their number is the number of retries.
    void setRetry(RetryRule rule, std::vector<std::chrono::milliseconds> delays);

    // Sends the request, retrying by the rule. A retry whose wait is cut short by the cancel token is dropped and the
    // error that caused it stands. The caller keeps this connection alive until the outcome's reply is gone.
    QCoro::Task<HttpOutcome> send(HttpRequest request, CancelTokenPtr token);

private:
    QCoro::Task<HttpOutcome> attempt(HttpRequest request, CancelTokenPtr token);

    HttpTimeouts m_timeouts;
    std::vector<RequestStep> m_steps;
    RetryRule m_retryRule;
    std::vector<std::chrono::milliseconds> m_retryDelays;
    std::unique_ptr<QNetworkAccessManager> m_network;
    // Which requests wait for one of the connections to their origin.
    std::shared_ptr<ConnectionSlots> m_connections;
};

// Waits `duration` through the time source; yields false at once when the token is cancelled first.
QCoro::Task<bool> waitUnlessCancelled(std::chrono::milliseconds duration, CancelTokenPtr token);

} // namespace talvora::openai
