/*
 * Sends HTTP requests through one QNetworkAccessManager, with a time limit per phase, cancellation
 * and retries. send loops over attempt, which applies the request steps, checks the address,
 * starts the reply and registers it with ConnectionSlots to learn whether it waits for one of the
 * six connections to its origin. It then awaits an AttemptWatch, which settles once: on the first
 * body bytes of a success status, at the reply's end, on a time-out or on cancellation. A success
 * hands the open reply to the caller; a failure leaves the reply to its deleter.
 */
#include "openai/httpconnection.h"

#include "openai/oneshot_p.h"
#include "time/timesource.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <algorithm>
#include <deque>

namespace talvora::openai {

namespace {

using detail::OneShot;
using std::chrono::milliseconds;

QString seconds(milliseconds duration)
{
    // Milliseconds shown as seconds with up to six significant digits: 1500 ms gives "1.5 s", and
    // 30000 ms gives "30 s".
    return QString::number(static_cast<double>(duration.count()) / 1000.0, 'g', 6) + QStringLiteral(" s");
}

int statusOf(const QNetworkReply *reply)
{
    // Zero while no status line has come, because the attribute is then an invalid QVariant and
    // toInt gives 0.
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

bool isSuccessStatus(int status) { return status >= 200 && status < 300; }

HttpError makeError(HttpErrorKind kind, QString message, int status = 0, QByteArray data = {})
{
    HttpError error;
    error.kind = kind;
    error.message = std::move(message);
    // A status of 0 means none, so the optional stays empty and HttpError::toString leaves the
    // status out.
    if (status != 0)
        error.status = status;
    error.data = std::move(data);
    return error;
}

HttpOutcome failedOutcome(HttpError error)
{
    HttpOutcome outcome;
    // An error without a status gives 0, the same value statusOf yields for a reply that has none.
    outcome.status = error.status.value_or(0);
    outcome.error = std::move(error);
    return outcome;
}

} // namespace

// Qt Network opens at most six HTTP/1 connections to one origin; further requests wait, first come first served,
// until one of those replies finishes. This follows the replies of one connection manager to know which request
// waits and when a connection becomes free for it.
class ConnectionSlots : public std::enable_shared_from_this<ConnectionSlots> {
public:
    static constexpr int PerOrigin = 6;

    // Follows the reply until it finishes or goes. `onFree` is called once a connection is free for it when it has
    // to wait; the result tells whether it waits.
    bool add(QNetworkReply *reply, const QString &origin, std::function<void()> onFree)
    {
        // operator[] creates the entry on the first request to an origin; ended() erases it once
        // nothing runs there.
        Origin &entry = m_origins[origin];
        // running counts the replies holding a connection and the waiting ones alike, so with 6
        // running the seventh request is queued, and so is every one after it.
        const bool waits = entry.running >= PerOrigin;
        ++entry.running;
        if (waits)
            entry.waiting.push_back(Waiting{reply, std::move(onFree)});
        // The Follower is a child of the reply and goes with it; its weak pointer keeps it from
        // calling into a ConnectionSlots that is already gone.
        new Follower(reply, weak_from_this(), origin);
        return waits;
    }

private:
    struct Waiting {
        QNetworkReply *reply;
        std::function<void()> onFree;
    };
    struct Origin {
        int running = 0;
        std::deque<Waiting> waiting;
    };

    // A child of the reply: it reports the reply's end when the reply finishes, or at the latest with the reply,
    // even when the reply's connections were cut before it finished.
    class Follower : public QObject {
    public:
        Follower(QNetworkReply *reply, std::weak_ptr<ConnectionSlots> connections, QString origin)
            : QObject(reply)
            , m_reply(reply)
            , m_connections(std::move(connections))
            , m_origin(std::move(origin))
        {
            connect(reply, &QNetworkReply::finished, this, &Follower::end);
        }
        ~Follower() override { end(); }

    private:
        void end()
        {
            // Both the finished signal and the destructor report the end; only the first one
            // counts, so running drops once per reply.
            if (std::exchange(m_ended, true))
                return;
            if (auto connections = m_connections.lock())
                connections->ended(m_reply, m_origin);
        }

        QNetworkReply *m_reply;
        std::weak_ptr<ConnectionSlots> m_connections;
        QString m_origin;
        bool m_ended = false;
    };

    void ended(QNetworkReply *reply, const QString &origin)
    {
        auto found = m_origins.find(origin);
        if (found == m_origins.end())
            return;
        Origin &entry = *found;
        --entry.running;
        std::function<void()> onFree;
        // A reply that goes while still queued is only taken off the queue; any other end frees a
        // connection, which goes to the oldest waiter. With 7 running and 1 waiting, the first to
        // finish leaves 6 running and wakes that waiter.
        auto waiting = std::find_if(entry.waiting.begin(), entry.waiting.end(),
                                    [reply](const Waiting &w) { return w.reply == reply; });
        if (waiting != entry.waiting.end()) {
            entry.waiting.erase(waiting); // it never had a connection: none became free
        } else if (!entry.waiting.empty()) {
            onFree = std::move(entry.waiting.front().onFree);
            entry.waiting.pop_front();
        }
        // Every waiter is also counted in running, so an entry with nothing running has an empty
        // queue and can be dropped.
        if (entry.running <= 0)
            m_origins.erase(found);
        // The waiter is woken only after the bookkeeping is done, so the entry is already in its
        // final state when the callback runs.
        if (onFree)
            onFree();
    }

    QHash<QString, Origin> m_origins;
};

namespace {

// Watches one attempt's reply until its headers and first body bytes come (or it ends), a time-out passes or the
// cancel token fires, whichever is first; then lets go of the reply and reports once. A request that waits for a
// connection (ConnectionSlots) has no time limit until one is free for it.
class AttemptWatch : public QObject {
public:
    struct Settled {
        std::optional<HttpError> error;
    };

    AttemptWatch(QNetworkReply *reply, const HttpTimeouts &timeouts, const CancelTokenPtr &token, bool queued)
        : m_reply(reply)
        , m_timeouts(timeouts)
        , m_token(token)
        , m_done(std::make_shared<OneShot<Settled>>())
    {
        // A queued request starts without a timer; connectionFree or socketStartedConnecting
        // begins the connect limit.
        startPhase(queued ? Phase::Queued : Phase::Connecting);
        // Each handler only moves the phase forward; a late signal of an earlier phase does not
        // restart a limit.
        connect(reply, &QNetworkReply::socketStartedConnecting, this, [this] {
            if (m_phase == Phase::Queued || m_phase == Phase::Connecting)
                startPhase(Phase::Connecting);
        });
        // Only bytes actually sent move the phase to Sending; a report of zero bytes keeps the
        // connect limit running.
        connect(reply, &QNetworkReply::uploadProgress, this, [this](qint64 sent, qint64) {
            if (sent > 0 && (m_phase == Phase::Queued || m_phase == Phase::Connecting))
                startPhase(Phase::Sending);
        });
        // Whichever comes first, requestSent or the first headers, starts the receive limit.
        connect(reply, &QNetworkReply::requestSent, this, [this] { reachReceiving(); });
        connect(reply, &QNetworkReply::metaDataChanged, this, [this] { reachReceiving(); });
        connect(reply, &QNetworkReply::readyRead, this, [this] { onReadyRead(); });
        connect(reply, &QNetworkReply::finished, this, [this] { onFinished(); });
        // A cancelled token ends the attempt through fail, which also aborts the reply.
        connect(token.get(), &CancelToken::cancelled, this,
                [this] { fail(makeError(HttpErrorKind::cancel, QStringLiteral("The request was cancelled"))); });
    }

    ~AttemptWatch() override { stopTimer(); }

    // A connection is free for the request that waited: the connect limit starts now.
    void connectionFree()
    {
        if (m_phase == Phase::Queued && !m_settled)
            startPhase(Phase::Connecting);
    }

    std::shared_ptr<OneShot<Settled>> done() const { return m_done; }

private:
    enum class Phase { Queued, Connecting, Sending, Receiving, Reading };

    void startPhase(Phase phase)
    {
        // Each phase replaces the timer of the one before, so a limit counts from the start of its
        // own phase: with connectTimeout 10 s and receiveTimeout 60 s, a reply may take 10 s to
        // connect and then 60 s more after sending.
        stopTimer();
        m_phase = phase;
        milliseconds limit{0};
        HttpErrorKind kind = HttpErrorKind::other;
        QString what;
        switch (phase) {
        case Phase::Queued:
            return; // waiting for a connection is not connecting
        case Phase::Connecting:
            limit = m_timeouts.connectTimeout;
            kind = HttpErrorKind::connectTimeout;
            what = QStringLiteral("No connection within %1");
            break;
        case Phase::Sending:
            limit = m_timeouts.sendTimeout;
            kind = HttpErrorKind::sendTimeout;
            what = QStringLiteral("The request was not sent within %1");
            break;
        case Phase::Receiving:
            limit = m_timeouts.receiveTimeout;
            kind = HttpErrorKind::receiveTimeout;
            what = QStringLiteral("No reply within %1 of sending");
            break;
        case Phase::Reading:
            return; // pauses in the body are not limited
        }
        // A limit of zero or less turns off the limit for that phase.
        if (limit.count() <= 0)
            return;
        // The QPointer keeps a timer that fires after the watch is destroyed from touching it.
        QPointer<AttemptWatch> self(this);
        m_timer = timeSource().startTimer(limit, [self, kind, message = what.arg(seconds(limit))] {
            if (self)
                self->fail(makeError(kind, message));
        });
    }

    void stopTimer()
    {
        if (m_timer) {
            m_timer->cancel();
            m_timer.reset();
        }
    }

    void reachReceiving()
    {
        if (m_phase == Phase::Queued || m_phase == Phase::Connecting || m_phase == Phase::Sending)
            startPhase(Phase::Receiving);
    }

    void onReadyRead()
    {
        reachReceiving();
        // Only the first body bytes count; later readyRead signals in Reading change nothing.
        if (m_reply->bytesAvailable() <= 0 || m_phase == Phase::Reading)
            return;
        startPhase(Phase::Reading);
        // A success settles here with the reply still open, so the caller reads the rest of the
        // body itself.
        if (isSuccessStatus(statusOf(m_reply)))
            settle(Settled{});
        // An error status: its body is read to the end (onFinished).
    }

    void onFinished()
    {
        stopTimer();
        const int status = statusOf(m_reply);
        // An error status takes precedence over the network error, and its body is kept in the
        // error's data.
        if (status != 0 && !isSuccessStatus(status)) {
            const QString reason = m_reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
            settle(Settled{makeError(HttpErrorKind::badStatus,
                                     QStringLiteral("The server answered with status %1 %2").arg(status).arg(reason)
                                         .trimmed(),
                                     status, m_reply->readAll())});
            return;
        }
        const auto networkError = m_reply->error();
        if (networkError == QNetworkReply::NoError && status != 0) {
            settle(Settled{}); // a reply without body bytes
            return;
        }
        // Errors below 200 are those of the connection (refused, closed, host not found, proxy...).
        const bool connectionFailure = networkError != QNetworkReply::NoError && networkError < 200;
        // Anything else, such as a content or protocol error, is kind other, which
        // defaultRetryRule does not retry.
        settle(Settled{makeError(connectionFailure ? HttpErrorKind::connection : HttpErrorKind::other,
                                 m_reply->errorString(), status)});
    }

    void fail(HttpError error)
    {
        if (m_settled)
            return;
        // Settling before the abort disconnects the reply, so the finished signal the abort brings
        // is not taken as a second outcome.
        settle(Settled{std::move(error)});
        m_reply->abort();
    }

    void settle(Settled settled)
    {
        if (m_settled)
            return;
        m_settled = true;
        stopTimer();
        // Once settled, no signal of the reply or of the token reaches the watch.
        disconnect(m_reply, nullptr, this, nullptr);
        disconnect(m_token.get(), nullptr, this, nullptr);
        m_done->set(std::move(settled));
    }

    QNetworkReply *m_reply;
    HttpTimeouts m_timeouts;
    CancelTokenPtr m_token;
    std::shared_ptr<OneShot<Settled>> m_done;
    std::shared_ptr<TimerHandle> m_timer;
    Phase m_phase = Phase::Connecting;
    bool m_settled = false;
};

} // namespace

void CancelToken::cancel()
{
    // A second cancel emits nothing, so cancelled fires once per token.
    if (m_cancelled)
        return;
    m_cancelled = true;
    Q_EMIT cancelled();
}

QString toString(HttpErrorKind kind)
{
    switch (kind) {
    case HttpErrorKind::cancel:
        return QStringLiteral("cancel");
    case HttpErrorKind::connectTimeout:
        return QStringLiteral("connectTimeout");
    case HttpErrorKind::sendTimeout:
        return QStringLiteral("sendTimeout");
    case HttpErrorKind::receiveTimeout:
        return QStringLiteral("receiveTimeout");
    case HttpErrorKind::badStatus:
        return QStringLiteral("badStatus");
    case HttpErrorKind::connection:
        return QStringLiteral("connection");
    case HttpErrorKind::other:
        break;
    }
    return QStringLiteral("other");
}

QString HttpError::toString() const
{
    QString text = QStringLiteral("HttpError [%1]").arg(openai::toString(kind));
    if (status)
        text += QStringLiteral(" status %1").arg(*status);
    return text + QStringLiteral(": ") + message;
}

void HttpRequest::setHeader(const QByteArray &name, const QByteArray &value)
{
    // Names compare without regard to case, so setting "content-type" replaces an existing
    // "Content-Type" value in place.
    for (auto &[existing, existingValue] : headers) {
        if (existing.compare(name, Qt::CaseInsensitive) == 0) {
            existingValue = value;
            return;
        }
    }
    headers.emplace_back(name, value);
}

QByteArray HttpRequest::header(const QByteArray &name) const
{
    for (const auto &[existing, value] : headers) {
        if (existing.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

QString HttpRequest::describe() const
{
    // User info is removed from the URL, so a password in it does not show in the description.
    return QString::fromLatin1(method) + QLatin1Char(' ') + url.toDisplayString(QUrl::RemoveUserInfo);
}

void HttpOutcome::ReplyDeleter::operator()(QNetworkReply *reply) const
{
    if (reply) {
        // Disconnecting first keeps the abort from reaching any listener, and deletion is left to
        // the event loop.
        reply->disconnect();
        if (reply->isRunning())
            reply->abort();
        reply->deleteLater();
    }
}

bool defaultRetryRule(const HttpError &error)
{
    switch (error.kind) {
    case HttpErrorKind::badStatus:
        // A bad status is retried only when it is 502 or has no status; a 500 or a 404 is returned
        // as is.
        return !error.status || *error.status == 502;
    case HttpErrorKind::cancel:
    case HttpErrorKind::other: // a request that cannot be made fails the same way again
        return false;
    case HttpErrorKind::connectTimeout:
    case HttpErrorKind::sendTimeout:
    case HttpErrorKind::receiveTimeout:
    case HttpErrorKind::connection:
        break;
    }
    // Time-outs and connection failures are worth another attempt.
    return true;
}

HttpConnection::HttpConnection(HttpTimeouts timeouts)
    : m_timeouts(timeouts)
    , m_retryRule([](const HttpError &) { return false; })
    , m_network(std::make_unique<QNetworkAccessManager>())
    , m_connections(std::make_shared<ConnectionSlots>())
{
}

HttpConnection::~HttpConnection() = default;

void HttpConnection::setRetry(RetryRule rule, std::vector<std::chrono::milliseconds> delays)
{
    m_retryRule = std::move(rule);
    m_retryDelays = std::move(delays);
}

QCoro::Task<bool> waitUnlessCancelled(std::chrono::milliseconds duration, CancelTokenPtr token)
{
    // Yields true after the full wait and false as soon as the token is cancelled, including a
    // token that was already cancelled.
    if (token->isCancelled())
        co_return false;
    auto done = std::make_shared<OneShot<bool>>();
    auto timer = timeSource().startTimer(duration, [done] { done->set(true); });
    const auto connection = QObject::connect(token.get(), &CancelToken::cancelled, token.get(),
                                             [done] { done->set(false); });
    const bool waited = co_await done->wait();
    // The connection and the timer are removed once the wait is over, so neither fires for a wait
    // that has ended.
    QObject::disconnect(connection);
    timer->cancel();
    co_return waited;
}

QCoro::Task<HttpOutcome> HttpConnection::send(HttpRequest request, CancelTokenPtr token)
{
    // retry counts the failed attempts so far, and the n-th retry waits m_retryDelays[n]. With
    // delays {1 s, 2 s}, there are at most three attempts: after the third failure retry is 2,
    // which is not below the size, and the outcome is returned.
    for (std::size_t retry = 0;; ++retry) {
        auto pending = attempt(request, token);
        HttpOutcome outcome = co_await pending;
        // When no retry is left or the rule refuses one, the last failed outcome is returned as
        // is.
        if (outcome.ok() || retry >= m_retryDelays.size() || !m_retryRule(*outcome.error))
            co_return outcome;
        const milliseconds delay = m_retryDelays[retry];
        auto waiting = waitUnlessCancelled(delay, token);
        const bool waited = co_await waiting;
        if (!waited)
            co_return outcome; // cancelled while waiting: the retry is dropped
    }
}

QCoro::Task<HttpOutcome> HttpConnection::attempt(HttpRequest request, CancelTokenPtr token)
{
    if (token->isCancelled())
        co_return failedOutcome(makeError(HttpErrorKind::cancel, QStringLiteral("The request was cancelled")));
    // The steps run on this attempt's own copy of the request, so each retry starts again from the
    // caller's request.
    for (const RequestStep &step : m_steps)
        step(request);
    // The address is checked after the steps, since they can change it.
    if (!request.url.isValid() || request.url.scheme().isEmpty() || request.url.host().isEmpty()) {
        co_return failedOutcome(
            makeError(HttpErrorKind::other, QStringLiteral("Not a usable address: %1").arg(request.describe())));
    }

    QNetworkRequest networkRequest(request.url);
    for (const auto &[name, value] : request.headers)
        networkRequest.setRawHeader(name, value);
    networkRequest.setTransferTimeout(0); // the attempt's own time-outs apply
    HttpOutcome::ReplyPtr reply(m_network->sendCustomRequest(networkRequest, request.method, request.body));
    // The origin keeps scheme, host and port only, so requests to different paths of one server
    // share its six connections.
    const QString origin = request.url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment |
                                                QUrl::RemoveUserInfo)
                               .toString();
    // The watch is created after the reply is registered, so the free-connection callback reaches
    // it through this shared QPointer and does nothing once the watch is gone.
    auto freed = std::make_shared<QPointer<AttemptWatch>>();
    const bool queued = m_connections->add(reply.get(), origin, [freed] {
        if (*freed)
            (*freed)->connectionFree();
    });

    auto watch = std::make_unique<AttemptWatch>(reply.get(), m_timeouts, token, queued);
    *freed = watch.get();
    auto done = watch->done();
    AttemptWatch::Settled settled = co_await done->wait();
    // The watch is done once settled; the reply outlives it.
    watch.reset();

    HttpOutcome outcome;
    // The status is read even when the attempt failed, so the outcome carries whatever code the
    // reply had, or 0 if it had none.
    outcome.status = statusOf(reply.get());
    if (settled.error) {
        outcome.error = std::move(settled.error);
        // The reply is released to the caller only on success; here it goes with its deleter,
        // which aborts it if it is still running.
        co_return outcome; // the reply goes with its deleter
    }
    outcome.reply = std::move(reply);
    co_return outcome;
}

} // namespace talvora::openai
