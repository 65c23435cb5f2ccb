/*
 * Tests the live-query client against an in-process WebSocket server on loopback. The server
 * answers connect, subscribe and unsubscribe, and logs every message it receives. Each test swaps
 * the global time source in init and puts the old one back in cleanup. Reconnect pauses can then
 * be stepped by hand with ManualTimeSource, or left to elapse while each requested wait is
 * recorded with AcceleratedTimeSource. The tests drive the client through subscribing, pushed
 * updates and errors, dropped connections and unsubscribing. They read the server's log by op to
 * check what the client sent and in which order. The QTRY macros spin the event loop so that
 * socket traffic on both ends gets processed.
 */
#include "backend/livequeryclient.h"
#include "time/timesource.h"

#include <QSignalSpy>
#include <QTest>
#include <QUuid>

#include "support/jsoncompare.h"
#include <QWebSocket>
#include <QWebSocketServer>

using namespace talvora;
using namespace std::chrono_literals;

namespace {

// A live-query server on loopback that answers "connect" and "subscribe" the way Parse Server does and records
// every message it receives.
class FakeLiveQueryServer : public QObject {
public:
    // The server runs in non-secure mode, so clients use plain ws URLs. It only accepts
    // connections once listen has been called.
    FakeLiveQueryServer()
        : m_server(QStringLiteral("fake live query"), QWebSocketServer::NonSecureMode)
    {
        connect(&m_server, &QWebSocketServer::newConnection, this, [this] {
            // One newConnection signal may stand for several waiting sockets, so the handler
            // drains nextPendingConnection until it returns null.
            while (QWebSocket *socket = m_server.nextPendingConnection()) {
                // connections counts accepted sockets and is never decremented, so tests use it to
                // count reconnects. onMessage also sends it back as the clientId.
                ++connections;
                m_sockets.append(socket);
                // The socket is captured by value so that onMessage knows which connection to
                // answer.
                connect(socket, &QWebSocket::textMessageReceived, this,
                        [this, socket](const QString &text) { onMessage(socket, text); });
                // A socket that disconnects deletes itself. Its destroyed signal then takes it out
                // of m_sockets, so later broadcasts and aborts skip it.
                connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QObject::destroyed, this, [this, socket] { m_sockets.removeAll(socket); });
            }
        });
    }

    // Port 0 lets the system pick a free port. Passing the remembered port lets a test reopen the
    // server at the address the client already holds.
    bool listen(quint16 port = 0) { return m_server.listen(QHostAddress::LocalHost, port); }
    // Closing stops new connections only. Tests call dropConnections after it to cut the sockets
    // that are already open.
    void stopListening() { m_server.close(); }
    quint16 port() const { return m_server.serverPort(); }
    // The URL is built from the port that is currently bound, so it is only meaningful after a
    // successful listen.
    QUrl url() const { return QUrl(QStringLiteral("ws://127.0.0.1:%1/parse").arg(port())); }

    void send(const Json &message)
    {
        // Broadcasts to every open socket. With a single client under test, that is the client's
        // current connection.
        for (QWebSocket *socket : std::as_const(m_sockets))
            socket->sendTextMessage(QString::fromStdString(message.dump()));
    }
    void sendUpdate(int requestId, const Json &object)
    {
        // The clientId in pushed updates is fixed at 1 whatever the connection count. Only
        // requestId routes the event to a subscription.
        send(Json{{"op", "update"}, {"clientId", 1}, {"requestId", requestId}, {"object", object}});
    }
    // Drops every connection without a closing handshake, as a lost network does.
    void dropConnections()
    {
        // Aborted sockets emit disconnected and delete themselves through the connections made
        // when they were accepted.
        for (QWebSocket *socket : std::as_const(m_sockets))
            socket->abort();
    }

    // Messages of one op, in the order received.
    std::vector<Json> received(const std::string &op) const
    {
        // Filters the log in arrival order. A message without an op reads as an empty string and
        // matches no real op.
        std::vector<Json> out;
        for (const Json &message : messages) {
            if (message.value("op", "") == op)
                out.push_back(message);
        }
        return out;
    }

    // Left public so that tests can read the counters and the log directly.
    int connections = 0;
    // Holds every parsed message from all connections, including those before a reconnect.
    std::vector<Json> messages;

private:
    void onMessage(QWebSocket *socket, const QString &text)
    {
        const Json message = Json::parse(text.toStdString());
        // Each message is logged before it is answered, whatever its op.
        messages.push_back(message);
        const std::string op = message.value("op", "");
        // Unlike send, reply answers only the socket the message came from.
        auto reply = [socket](const Json &answer) { socket->sendTextMessage(QString::fromStdString(answer.dump())); };
        // Ops other than these three are logged but get no answer.
        if (op == "connect")
            reply(Json{{"op", "connected"}, {"clientId", connections}});
        else if (op == "subscribe")
            reply(Json{{"op", "subscribed"}, {"clientId", connections}, {"requestId", message["requestId"]}});
        else if (op == "unsubscribe")
            reply(Json{{"op", "unsubscribed"}, {"clientId", connections}, {"requestId", message["requestId"]}});
    }

    QWebSocketServer m_server;
    QList<QWebSocket *> m_sockets;
};

// Stand-ins for the keys and the session token, made at run time.
QString fakeValue(const char *prefix)
{
    // Id128 gives the UUID as bare hex digits, so every run gets fresh, distinct values.
    return QString::fromLatin1(prefix) + QUuid::createUuid().toString(QUuid::Id128);
}
// Made once when the file's statics are initialised and shared by all the tests.
const QString appId = fakeValue("app-");
const QString clientKey = fakeValue("client-");
const QString sessionToken = fakeValue("r:");

// An object in the server's wire form, with __type and its keys in a scrambled order. Only process
// varies, so that successive updates can be told apart.
Json drawing(int process)
{
    return Json{{"objectId", "Msg1"}, {"process", process}, {"updatedAt", "2024-05-01T10:00:00.000Z"},
                {"__type", "Object"}, {"className", "MidJourneyMsg"}, {"createdAt", "2024-05-01T09:59:00.000Z"}};
}

} // namespace

class TestLiveQueryClient : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void updatesArriveAndResubscribeAfterDrop();
    void reconnectBacksOffWhileServerIsDown();
    void unsubscribedQueryGetsNoMoreEvents();

private:
    std::shared_ptr<TimeSource> m_previousTime;
};

// setTimeSource returns the source it replaces. Keeping it here lets cleanup restore it even after
// a test has installed its own.
void TestLiveQueryClient::init() { m_previousTime = setTimeSource(nullptr); }

void TestLiveQueryClient::cleanup() { setTimeSource(m_previousTime); }

void TestLiveQueryClient::updatesArriveAndResubscribeAfterDrop()
{
    // Time only moves when the test calls advance, so the reconnect timer fires exactly when the
    // test decides.
    auto time = std::make_shared<ManualTimeSource>();
    setTimeSource(time);
    FakeLiveQueryServer server;
    QVERIFY(server.listen());

    ParseLiveQueryClient client;
    client.configure(server.url(), appId, clientKey);
    client.setSessionToken(sessionToken);
    QSignalSpy connectedSpy(&client, &LiveQueryClient::connectedChanged);
    // The client connects lazily: configuring it and setting a token open no socket.
    QCOMPARE(server.connections, 0); // nothing happens before the first subscription

    const Json where{{"objectId", "Msg1"}};
    auto subscription = client.subscribe(QStringLiteral("MidJourneyMsg"), where);
    QSignalSpy subscribedSpy(subscription.get(), &LiveQuerySubscription::subscribed);
    QSignalSpy updatedSpy(subscription.get(), &LiveQuerySubscription::updated);
    // Waits for the whole round trip of connect, connected, subscribe and subscribed to come back
    // through the event loop.
    QTRY_COMPARE(subscribedSpy.count(), 1);
    QVERIFY(client.isConnected());
    // The first connectedChanged is the change to connected.
    QCOMPARE(connectedSpy.count(), 1);

    const auto connects = server.received("connect");
    QCOMPARE(connects.size(), 1u);
    // The token set before subscribing travels both in the connect message and in each subscribe.
    JSON_COMPARE(connects[0], (Json{{"op", "connect"}, {"applicationId", appId.toStdString()},
                                {"clientKey", clientKey.toStdString()},
                                {"sessionToken", sessionToken.toStdString()}}));
    const auto subscribes = server.received("subscribe");
    QCOMPARE(subscribes.size(), 1u);
    JSON_COMPARE(subscribes[0], (Json{{"op", "subscribe"}, {"requestId", subscription->requestId()},
                                  {"query", {{"className", "MidJourneyMsg"}, {"where", where}}},
                                  {"sessionToken", sessionToken.toStdString()}}));

    server.sendUpdate(subscription->requestId(), drawing(40));
    QTRY_COMPARE(updatedSpy.count(), 1);
    // The first argument of the first updated emission, carried as a Json in a QVariant.
    const Json object = updatedSpy.at(0).at(0).value<Json>();
    // Row-map form: identity keys first, the protocol's "__type" gone.
    JSON_COMPARE(object, (Json{{"className", "MidJourneyMsg"}, {"objectId", "Msg1"},
                           {"createdAt", "2024-05-01T09:59:00.000Z"}, {"updatedAt", "2024-05-01T10:00:00.000Z"},
                           {"process", 40}}));

    server.dropConnections();
    // The abort reaches the client as a disconnect, which fires connectedChanged a second time and
    // leaves exactly one reconnect timer pending.
    QTRY_VERIFY(!client.isConnected());
    QCOMPARE(connectedSpy.count(), 2);
    QCOMPARE(time->pendingCount(), 1);
    // At 499 ms the timer is still 1 ms short.
    time->advance(499ms); // the first pause is half a second
    // Processes events for 20 ms so that a reconnect fired too early would have reached the
    // server. connections still being 1 shows it did not.
    QTest::qWait(20);
    QCOMPARE(server.connections, 1);
    // The last millisecond completes the 500 ms pause and fires the reconnect.
    time->advance(1ms);
    QTRY_COMPARE(subscribedSpy.count(), 2);
    QCOMPARE(server.connections, 2);
    QCOMPARE(server.received("connect").size(), 2u);
    const auto again = server.received("subscribe");
    QCOMPARE(again.size(), 2u);
    // The resubscription is byte-for-byte the first subscribe, requestId included, so events keep
    // reaching the same subscription object.
    JSON_COMPARE(again[1], subscribes[0]); // the same query under the same request id

    server.sendUpdate(subscription->requestId(), drawing(100));
    QTRY_COMPARE(updatedSpy.count(), 2);
    JSON_COMPARE(updatedSpy.at(1).at(0).value<Json>()["process"], Json(100));
}

void TestLiveQueryClient::reconnectBacksOffWhileServerIsDown()
{
    // This source records every wait the client asks for and lets the waits elapse without the
    // test advancing time.
    auto time = std::make_shared<AcceleratedTimeSource>(1000.0);
    setTimeSource(time);
    FakeLiveQueryServer server;
    QVERIFY(server.listen());
    const quint16 port = server.port();

    ParseLiveQueryClient client;
    client.configure(server.url(), appId, clientKey);
    auto subscription = client.subscribe(QStringLiteral("MidJourneyMsg"), Json{{"objectId", "Msg1"}});
    QSignalSpy subscribedSpy(subscription.get(), &LiveQuerySubscription::subscribed);
    QTRY_COMPARE(subscribedSpy.count(), 1);
    // No wait is asked for while the connection stays up.
    QVERIFY(time->requestedWaits().empty());

    // The server goes away: every attempt is refused and the pause grows up to its cap.
    server.stopListening();
    server.dropConnections();
    QTRY_VERIFY(time->requestedWaits().size() >= 6);
    // The pause starts at 500 ms and doubles to a 4000 ms cap: 500, 1000, 2000, 4000, then 4000 on
    // every later refused attempt.
    const std::vector<std::chrono::milliseconds> expected{500ms, 1000ms, 2000ms, 4000ms, 4000ms, 4000ms};
    // Only the first six waits are compared, because more attempts can pile up while QTRY polls.
    QCOMPARE(std::vector(time->requestedWaits().begin(), time->requestedWaits().begin() + 6), expected);
    QVERIFY(!client.isConnected());

    // It comes back: the client connects and subscribes again by itself.
    QVERIFY(server.listen(port));
    // The long timeout allows for a capped pause that is still pending when the server returns.
    QTRY_COMPARE_WITH_TIMEOUT(subscribedSpy.count(), 2, 10000);
    QVERIFY(client.isConnected());

    // A successful connection starts the pauses from the beginning again.
    time->clearRequestedWaits();
    server.dropConnections();
    QTRY_VERIFY(!time->requestedWaits().empty());
    // 500 ms again shows that the successful connection reset the pause back to its start.
    QCOMPARE(time->requestedWaits().front(), 500ms);
    QTRY_COMPARE(subscribedSpy.count(), 3);
}

void TestLiveQueryClient::unsubscribedQueryGetsNoMoreEvents()
{
    auto time = std::make_shared<ManualTimeSource>();
    setTimeSource(time);
    FakeLiveQueryServer server;
    QVERIFY(server.listen());

    ParseLiveQueryClient client;
    client.configure(server.url(), appId, clientKey);
    auto first = client.subscribe(QStringLiteral("MidJourneyMsg"), Json{{"objectId", "Msg1"}});
    auto second = client.subscribe(QStringLiteral("MidJourneyMsg"), Json{{"objectId", "Msg2"}});
    // Each subscription gets its own requestId, which is how server events and the unsubscribe
    // address it.
    QVERIFY(first->requestId() != second->requestId());
    QSignalSpy firstUpdates(first.get(), &LiveQuerySubscription::updated);
    QSignalSpy secondUpdates(second.get(), &LiveQuerySubscription::updated);
    QSignalSpy secondErrors(second.get(), &LiveQuerySubscription::errorOccurred);
    QTRY_COMPARE(server.received("subscribe").size(), 2u);
    QCOMPARE(server.connections, 1); // both share one connection

    // The unsubscribe is sent right away over the open connection.
    client.unsubscribe(first);
    QTRY_COMPARE(server.received("unsubscribe").size(), 1u);
    // The unsubscribe carries only the op and the requestId, with no query or token.
    JSON_COMPARE(server.received("unsubscribe")[0], (Json{{"op", "unsubscribe"}, {"requestId", first->requestId()}}));
    // The client forgets the subscription when unsubscribe is called, without waiting for the
    // server's confirmation.
    QCOMPARE(client.subscriptionCount(), 1);

    // Events still addressed to the dropped query are ignored; the ones after them on the wire arrive.
    server.sendUpdate(first->requestId(), drawing(50));
    // Both updates travel in order over one socket. Once the second one has arrived, the first has
    // been handled too, so a count of zero for first is conclusive.
    server.sendUpdate(second->requestId(), drawing(60));
    QTRY_COMPARE(secondUpdates.count(), 1);
    QCOMPARE(firstUpdates.count(), 0);

    // A server error for one query reaches that query.
    server.send(Json{{"op", "error"}, {"requestId", second->requestId()}, {"code", 119}, {"error", "Permission denied"},
                     {"reconnect", false}});
    // An error carrying a requestId is delivered to that subscription only, with the server's
    // error text as its first argument.
    QTRY_COMPARE(secondErrors.count(), 1);
    QCOMPARE(secondErrors.at(0).at(0).toString(), QStringLiteral("Permission denied"));

    // After a reconnect only the live query is subscribed again.
    server.dropConnections();
    QTRY_VERIFY(!client.isConnected());
    // Advancing time by the first pause fires the single reconnect timer.
    time->advance(500ms);
    QTRY_COMPARE(server.received("subscribe").size(), 3u);
    // The third subscribe overall is the only one after the reconnect, and it carries second's
    // requestId, so the dropped query was not restored.
    JSON_COMPARE(server.received("subscribe")[2]["requestId"], Json(second->requestId()));
    // An event for the unsubscribed id after the reconnect is still ignored, while second keeps
    // receiving its own.
    server.sendUpdate(first->requestId(), drawing(70));
    server.sendUpdate(second->requestId(), drawing(80));
    QTRY_COMPARE(secondUpdates.count(), 2);
    QCOMPARE(firstUpdates.count(), 0);

    // With no query left, a dropped connection is not reopened.
    client.unsubscribe(second);
    QTRY_COMPARE(server.received("unsubscribe").size(), 2u);
    server.dropConnections();
    QTRY_VERIFY(!client.isConnected());
    // With no subscription left, the drop schedules no reconnect timer at all.
    QCOMPARE(time->pendingCount(), 0);
}

// A QCoreApplication is enough here, since only sockets and timers run.
QTEST_GUILESS_MAIN(TestLiveQueryClient)
#include "test_livequeryclient.moc"
