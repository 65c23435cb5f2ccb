/*
 * Keeps one live-query web socket in step with a list of subscriptions through a small state
 * machine. It is Idle, then Opening while the socket connects, Open once "connect" is sent,
 * Connected once the server answers "connected", and WaitingToReconnect during the pause before
 * the next open(). Socket signals and server messages drive the transitions. Handlers bound to a
 * socket ignore it once m_socket points elsewhere, so a replaced socket cannot disturb its
 * successor. Subscriptions are shared objects held in m_subscriptions, and their signals carry
 * subscribed, update and error events to their users.
 */
#include "backend/livequeryclient.h"

#include "time/timesource.h"

#include <QLoggingCategory>
#include <QWebSocket>

#include <algorithm>

namespace talvora {

Q_LOGGING_CATEGORY(lcLiveQuery, "talvora.livequery")

class ParseLiveQueryClient::Subscription : public LiveQuerySubscription {
public:
    // Keeps everything a "subscribe" message needs, so the same request can be sent again after
    // every reconnection.
    Subscription(int requestId, QString className, Json where)
        : m_requestId(requestId)
        , m_className(std::move(className))
        , m_where(std::move(where))
    {
    }
    QString className() const override { return m_className; }
    int requestId() const override { return m_requestId; }
    const Json &where() const { return m_where; }

private:
    int m_requestId;
    QString m_className;
    Json m_where;
};

ParseLiveQueryClient::ParseLiveQueryClient(QObject *parent)
    : LiveQueryClient(parent)
{
}

// Cancels a pending reconnect and detaches the socket's signals before aborting it, so no handler
// runs on a client being destroyed.
ParseLiveQueryClient::~ParseLiveQueryClient()
{
    if (m_reconnectTimer)
        m_reconnectTimer->cancel();
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
}

void ParseLiveQueryClient::configure(const QUrl &url, const QString &applicationId, const QString &clientKey)
{
    m_url = url;
    m_applicationId = applicationId;
    m_clientKey = clientKey;
}

void ParseLiveQueryClient::setSessionToken(const QString &token) { m_sessionToken = token; }

std::chrono::milliseconds ParseLiveQueryClient::reconnectDelay(int attempt)
{
    // Attempt 0 waits 500 ms, 1 waits 1000 ms, 2 waits 2000 ms, and 3 or any later attempt waits
    // 4000 ms. A negative attempt clamps to 500 ms.
    static constexpr std::chrono::milliseconds delays[] = {
        std::chrono::milliseconds{500}, std::chrono::milliseconds{1000}, std::chrono::milliseconds{2000},
        std::chrono::milliseconds{4000}};
    const int last = static_cast<int>(std::size(delays)) - 1;
    return delays[std::clamp(attempt, 0, last)];
}

std::shared_ptr<LiveQuerySubscription> ParseLiveQueryClient::subscribe(const QString &className, const Json &where)
{
    // Request ids count up from 1 and are not reused by this client. A `where` that is not an
    // object is replaced by an empty object.
    auto subscription = std::make_shared<Subscription>(m_nextRequestId++, className,
                                                       where.is_object() ? where : Json::object());
    m_subscriptions.push_back(subscription);
    switch (m_state) {
    case State::Connected:
        sendSubscribe(*subscription);
        break;
    case State::Idle:
        // A new subscription re-enables reconnection after a server refusal and restarts the
        // backoff at 500 ms.
        m_reconnectAllowed = true;
        m_attempt = 0;
        open();
        break;
    case State::Opening:
    case State::Open:
    case State::WaitingToReconnect:
        break; // subscribed once the server acknowledges "connect"
    }
    return subscription;
}

void ParseLiveQueryClient::unsubscribe(const std::shared_ptr<LiveQuerySubscription> &subscription)
{
    // Shared pointers are compared, so only a subscription handed out by this client is found; any
    // other is ignored.
    auto it = std::find(m_subscriptions.begin(), m_subscriptions.end(), subscription);
    if (it == m_subscriptions.end())
        return;
    const int requestId = (*it)->requestId();
    m_subscriptions.erase(it);
    // When not connected, removing the subscription from the list is enough: the next "connected"
    // resends only the subscriptions still listed.
    if (m_state == State::Connected)
        send(Json{{"op", "unsubscribe"}, {"requestId", requestId}});
}

void ParseLiveQueryClient::dropConnection()
{
    if (!m_socket)
        return;
    m_socket->abort();
    // abort() may or may not report the drop through the socket's signals before it returns.
    if (m_socket)
        onSocketDropped();
}

void ParseLiveQueryClient::open()
{
    // The old socket is detached first so its late signals cannot reach this client, and it is
    // deleted through the event loop rather than at once.
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
        m_socket = nullptr;
    }
    // Without an address nothing can connect, so the client stays Idle and every subscription is
    // told. Iterating over a copy lets an errorOccurred handler unsubscribe without breaking the
    // loop.
    if (!m_url.isValid() || m_url.isEmpty()) {
        qCWarning(lcLiveQuery) << "no live-query address configured";
        m_state = State::Idle;
        for (const auto &subscription : std::vector(m_subscriptions))
            Q_EMIT subscription->errorOccurred(QStringLiteral("No live-query address configured"));
        return;
    }
    m_state = State::Opening;
    m_socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    QWebSocket *socket = m_socket;
    connect(socket, &QWebSocket::connected, this, [this, socket] {
        if (socket == m_socket)
            onSocketConnected();
    });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] {
        if (socket == m_socket)
            onSocketDropped();
    });
    // An error may or may not be followed by disconnected(). Treating it as a drop when the socket
    // is already unconnected reaches onSocketDropped either way, and the state check there keeps a
    // second report from scheduling twice.
    connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            [this, socket](QAbstractSocket::SocketError) {
                if (socket != m_socket)
                    return;
                qCInfo(lcLiveQuery) << "live-query socket error:" << socket->errorString();
                if (socket->state() == QAbstractSocket::UnconnectedState)
                    onSocketDropped();
            });
    connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString &text) {
        if (socket == m_socket)
            onMessage(text);
    });
    // User info and query are stripped from the logged address.
    qCDebug(lcLiveQuery) << "opening" << m_url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery);
    socket->open(m_url);
}

void ParseLiveQueryClient::onSocketConnected()
{
    m_state = State::Open;
    // With a client key and a token set, the message becomes
    // {"op":"connect","applicationId":…,"clientKey":…,"sessionToken":…}. Empty values are left
    // out.
    Json message{{"op", "connect"}, {"applicationId", m_applicationId.toStdString()}};
    if (!m_clientKey.isEmpty())
        message["clientKey"] = m_clientKey.toStdString();
    if (!m_sessionToken.isEmpty())
        message["sessionToken"] = m_sessionToken.toStdString();
    send(message);
}

void ParseLiveQueryClient::onSocketDropped()
{
    // Repeated reports of the same loss stop here: after the first one the state is already Idle
    // or WaitingToReconnect.
    if (m_state == State::Idle || m_state == State::WaitingToReconnect)
        return;
    setConnected(false);
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->deleteLater();
        m_socket = nullptr;
    }
    // With no subscriptions left, or after the server refused the connection for good, the client
    // goes Idle; the next subscribe() opens a new socket.
    if (m_subscriptions.empty() || !m_reconnectAllowed) {
        qCInfo(lcLiveQuery) << "live-query connection closed";
        m_state = State::Idle;
        return;
    }
    scheduleReconnect();
}

void ParseLiveQueryClient::scheduleReconnect()
{
    // m_attempt counts consecutive failures. It is reset only by a "connected" answer or by
    // subscribe() from Idle, so the pause grows across opens that fail.
    const auto delay = reconnectDelay(m_attempt++);
    qCInfo(lcLiveQuery) << "live-query connection lost; reconnecting in" << delay.count() << "ms";
    m_state = State::WaitingToReconnect;
    // The timer may fire after the client is gone or after its state has changed; the QPointer and
    // the state check turn such a call into nothing.
    QPointer<ParseLiveQueryClient> self(this);
    m_reconnectTimer = timeSource().startTimer(delay, [self] {
        if (!self || self->m_state != State::WaitingToReconnect)
            return;
        // Everything was unsubscribed during the pause, so no connection is opened.
        if (self->m_subscriptions.empty()) {
            self->m_state = State::Idle;
            return;
        }
        self->open();
    });
}

void ParseLiveQueryClient::sendSubscribe(const Subscription &subscription)
{
    Json message{{"op", "subscribe"},
                 {"requestId", subscription.requestId()},
                 {"query", {{"className", subscription.className().toStdString()}, {"where", subscription.where()}}}};
    if (!m_sessionToken.isEmpty())
        message["sessionToken"] = m_sessionToken.toStdString();
    send(message);
}

bool ParseLiveQueryClient::send(const Json &message)
{
    if (!m_socket)
        return false;
    // sendTextMessage returns the number of bytes sent; zero counts as failure, as does having no
    // socket.
    return m_socket->sendTextMessage(QString::fromStdString(message.dump())) > 0;
}

void ParseLiveQueryClient::setConnected(bool connected)
{
    // Only Connected counts as connected. setConnected(false) leaves m_state alone, and its
    // callers set the next state themselves.
    const bool was = m_state == State::Connected;
    if (connected)
        m_state = State::Connected;
    if (was != connected)
        Q_EMIT connectedChanged(connected);
}

ParseLiveQueryClient::Subscription *ParseLiveQueryClient::find(int requestId) const
{
    for (const auto &subscription : m_subscriptions) {
        if (subscription->requestId() == requestId)
            return subscription.get();
    }
    return nullptr;
}

void ParseLiveQueryClient::onMessage(const QString &text)
{
    // Parsing does not throw: malformed text becomes a discarded value, which is not an object and
    // so is ignored.
    const Json message = Json::parse(text.toStdString(), nullptr, false);
    if (!message.is_object() || !message.contains("op") || !message["op"].is_string()) {
        qCWarning(lcLiveQuery) << "unreadable live-query message ignored";
        return;
    }
    const std::string op = message["op"].get<std::string>();
    // A missing or non-integer requestId becomes -1, which matches no subscription because ids
    // start at 1.
    const int requestId = message.contains("requestId") && message["requestId"].is_number_integer()
        ? message["requestId"].get<int>()
        : -1;

    if (op == "connected") {
        // A successful handshake resets the backoff and sends every listed subscription again,
        // which is how subscriptions survive a reconnect.
        m_attempt = 0;
        setConnected(true);
        qCInfo(lcLiveQuery) << "live-query connected;" << m_subscriptions.size() << "subscription(s)";
        for (const auto &subscription : std::vector(m_subscriptions))
            sendSubscribe(*subscription);
    } else if (op == "subscribed") {
        if (auto *subscription = find(requestId))
            Q_EMIT subscription->subscribed();
    } else if (op == "update") {
        auto *subscription = find(requestId);
        if (!subscription)
            return;
        // The row's class comes from the object itself when it names one, otherwise from the
        // subscription. The type marker is removed before the row map is built.
        Json object = message.contains("object") && message["object"].is_object() ? message["object"] : Json::object();
        QString className = subscription->className();
        if (object.contains("className") && object["className"].is_string())
            className = QString::fromStdString(object["className"].get<std::string>());
        object.erase("__type");
        Q_EMIT subscription->updated(toRowMap(className, object));
    } else if (op == "error") {
        const QString error = message.contains("error") && message["error"].is_string()
            ? QString::fromStdString(message["error"].get<std::string>())
            : QStringLiteral("Live query error");
        qCWarning(lcLiveQuery) << "live-query error:" << error;
        // An error tied to a request reaches that subscription only and never closes the
        // connection. An error without a request reaches every subscription.
        if (requestId >= 0) {
            if (auto *subscription = find(requestId))
                Q_EMIT subscription->errorOccurred(error);
            return;
        }
        for (const auto &subscription : std::vector(m_subscriptions))
            Q_EMIT subscription->errorOccurred(error);
        // The connection is given up only when "reconnect" is explicitly false; a missing or
        // non-boolean value keeps reconnection on.
        const bool reconnect = !(message.contains("reconnect") && message["reconnect"].is_boolean()
                                 && !message["reconnect"].get<bool>());
        if (!reconnect && m_socket) {
            // The server refuses this connection for good (e.g. wrong keys): stay closed until the next subscribe.
            m_reconnectAllowed = false;
            // The close is reported through disconnected(); onSocketDropped then finds
            // reconnection disallowed and goes Idle.
            m_socket->close();
        }
    } else {
        qCDebug(lcLiveQuery) << "live-query event ignored:" << QString::fromStdString(op);
    }
}

} // namespace talvora
