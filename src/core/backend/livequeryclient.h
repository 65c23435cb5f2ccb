#pragma once

#include "backend/parseclient.h"

#include <QHash>
#include <QPointer>
#include <QUrl>

#include <chrono>
#include <memory>

class QWebSocket;

namespace talvora {

class TimerHandle;

// The live-query client over one web socket. It connects on the first subscription, sends "connect" with the
// application id, the client key and the session token, then one "subscribe" per subscription. After a dropped
// connection it reconnects with a growing pause (0.5, 1, 2, 4 s, then every 4 s; through the time source) and
// subscribes every live subscription again. A subscription stays live until unsubscribe().
class ParseLiveQueryClient : public LiveQueryClient {
    Q_OBJECT
public:
    explicit ParseLiveQueryClient(QObject *parent = nullptr);
    ~ParseLiveQueryClient() override;

    void configure(const QUrl &url, const QString &applicationId, const QString &clientKey);
    // Token sent with the next "connect" and with every "subscribe"; empty for none.
    void setSessionToken(const QString &token);

    std::shared_ptr<LiveQuerySubscription> subscribe(const QString &className, const Json &where) override;
    void unsubscribe(const std::shared_ptr<LiveQuerySubscription> &subscription) override;

    // The server acknowledged "connect" on the open socket.
    bool isConnected() const { return m_state == State::Connected; }
    int subscriptionCount() const { return static_cast<int>(m_subscriptions.size()); }
    // Drops the connection at once, without a closing handshake, as a lost network does; the usual reconnection
    // follows. For tests of what a drop does to the subscriptions' users.
    void dropConnection();

    // The pause before reconnect attempt `attempt` (0-based).
    static std::chrono::milliseconds reconnectDelay(int attempt);

private:
    class Subscription;
    enum class State { Idle, Opening, Open, Connected, WaitingToReconnect };

    void open();
    void onSocketConnected();
    void onSocketDropped();
    void onMessage(const QString &text);
    void scheduleReconnect();
    void sendSubscribe(const Subscription &subscription);
    bool send(const Json &message);
    void setConnected(bool connected);
    Subscription *find(int requestId) const;

    QUrl m_url;
    QString m_applicationId;
    QString m_clientKey;
    QString m_sessionToken;
    QWebSocket *m_socket = nullptr;
    State m_state = State::Idle;
    int m_attempt = 0;
    int m_nextRequestId = 1;
    bool m_reconnectAllowed = true;
    std::shared_ptr<TimerHandle> m_reconnectTimer;
    std::vector<std::shared_ptr<Subscription>> m_subscriptions;
};

} // namespace talvora
