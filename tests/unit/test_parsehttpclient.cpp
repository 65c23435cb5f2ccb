/*
 * Runs ParseHttpClient against a small HTTP/1.1 server on loopback. FakeHttpServer cuts each
 * request out of its socket buffer, records it in requests and writes whatever its handler
 * returns, so a test can check the method, path, encoded query, headers and body after each
 * awaited call. await runs each QCoro task to its end inside an event loop, during which the
 * server's slots run and answer. Tests cover how failures become ParseResponse errors, a request
 * left waiting when the client is destroyed, session headers, paging of class reads, and keeping
 * the session in a credential store with the user in a file under a temporary data directory. Each
 * test builds its own server, client and directory; only the generated keys and loginAnswer are
 * shared.
 */
#include "backend/parsehttpclient.h"

#include <QCoro/QCoroTask>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include "support/jsoncompare.h"
#include <QUrlQuery>
#include <QUuid>

using namespace talvora;
using namespace std::chrono_literals;

namespace {

// A minimal HTTP/1.1 server on loopback: records each request and answers what the test's handler says.
class FakeHttpServer : public QObject {
public:
    struct Request {
        QByteArray method;
        QByteArray path;
        QByteArray query; // as sent, still percent-encoded
        QHash<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
        // Parses the body as JSON; used only on requests that carry a JSON body.
        Json json() const { return Json::parse(body.toStdString()); }
    };
    // The default reply is 200 with "{}"; silent records the request and writes nothing, so the
    // client is left waiting until its own timeout.
    struct Reply {
        int status = 200;
        QByteArray body = "{}";
        bool silent = false; // never answer
    };

    // Each new connection gets its own readyRead slot; a socket deletes itself once the peer
    // disconnects.
    FakeHttpServer()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onData(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    // Listens on loopback at a port the system picks; url() reads that port back.
    bool listen() { return m_server.listen(QHostAddress::LocalHost); }
    QString url(const QString &path = QStringLiteral("/parse")) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
    }
    // Dumps the body compactly; the status defaults to 200.
    static Reply json(const Json &body, int status = 200)
    {
        return Reply{status, QByteArray::fromStdString(body.dump())};
    }

    // Decides every reply; tests replace it before the client sends anything.
    std::function<Reply(const Request &)> handler = [](const Request &) { return Reply{}; };
    std::vector<Request> requests;

private:
    // Bytes may arrive in pieces or hold several requests, so data is appended to a per-socket
    // buffer and requests are cut out one at a time until one is incomplete.
    void onData(QTcpSocket *socket)
    {
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        for (;;) {
            // The header block ends at the first blank line; without one, the rest of the headers
            // has not arrived yet.
            const qsizetype end = buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            // Lines are split on '\n' only, so trimming drops the '\r'; the request line "POST
            // /parse/login HTTP/1.1" gives the method and target.
            const QList<QByteArray> lines = buffer.left(end).split('\n');
            Request request;
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            request.method = first.value(0);
            const QByteArray target = first.value(1);
            // "/parse/classes/x?skip=2" splits into path "/parse/classes/x" and query "skip=2";
            // without '?' the query is empty.
            const qsizetype mark = target.indexOf('?');
            request.path = mark < 0 ? target : target.left(mark);
            request.query = mark < 0 ? QByteArray() : target.mid(mark + 1);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                // A line with no colon, or a colon at its start, is skipped.
                if (colon > 0)
                    request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
            }
            // A request without Content-Length is taken to have no body.
            const qsizetype length = request.headers.value("content-length", "0").toLongLong();
            // Waits for the whole body: headers ending at index 120 with a length of 30 need 120 +
            // 4 + 30 = 154 bytes in the buffer.
            if (buffer.size() < end + 4 + length)
                return;
            request.body = buffer.mid(end + 4, length);
            // Only this request's bytes are removed, so a following request in the buffer is read
            // on the next pass.
            buffer.remove(0, end + 4 + length);
            requests.push_back(request);
            const Reply reply = handler(request);
            // A silent reply skips the write but still goes on to any later request in the buffer.
            if (reply.silent)
                continue;
            // Every reply is labelled JSON and carries an exact Content-Length, so the client can
            // find the end of the body.
            socket->write(QByteArray("HTTP/1.1 ") + QByteArray::number(reply.status) + " X\r\nContent-Type: "
                          "application/json\r\nContent-Length: " + QByteArray::number(reply.body.size())
                          + "\r\n\r\n" + reply.body);
        }
    }

    QTcpServer m_server;
    // Partial data per socket, kept between readyRead calls.
    QHash<QTcpSocket *, QByteArray> m_buffers;
};

// A credential store that cannot keep anything, as on a machine without a reachable store.
class UnavailableCredentialStore : public CredentialStore {
public:
    QCoro::Task<std::optional<QString>> read(QString) override { co_return std::nullopt; }
    QCoro::Task<bool> write(QString, QString) override { co_return false; }
    QCoro::Task<bool> remove(QString) override { co_return false; }
};

// Stand-ins for the keys and the session token, made at run time.
QString fakeValue(const char *prefix)
{
    // The prefix plus 32 hex digits of a random UUID, so the values differ on every run.
    return QString::fromLatin1(prefix) + QUuid::createUuid().toString(QUuid::Id128);
}
// Made once per process, before any test runs, and shared by all of them.
const QString appId = fakeValue("app-");
const QString clientKey = fakeValue("client-");
const QString sessionToken = fakeValue("r:");

template<typename T>
T await(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

ParseSettings settingsFor(const FakeHttpServer &server, const QString &dataDir, const QString &serverPath = "/parse")
{
    ParseSettings s;
    s.serverUrl = server.url(serverPath);
    s.liveQueryUrl = QStringLiteral("ws://127.0.0.1:1/parse");
    s.applicationId = appId;
    s.clientKey = clientKey;
    s.dataDir = dataDir;
    return s;
}

// What the server returns on login; its sessionToken is the generated value, which later checks
// expect in the credential store and in request headers, and never in the user file.
const Json loginAnswer{{"objectId", "u1"},
                       {"username", "ann@example.test"},
                       {"email", "ann@example.test"},
                       {"balance", 5},
                       {"emailVerified", false},
                       {"sessionToken", sessionToken.toStdString()},
                       {"createdAt", "2024-01-01T00:00:00.000Z"}};

} // namespace

class TestParseHttpClient : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void failuresBecomeResponses_data();
    void failuresBecomeResponses();
    void requestsCarryKeysSessionAndEncodedQueries();
    void requestUnderWayWhenTheClientIsDestroyed_data();
    void requestUnderWayWhenTheClientIsDestroyed();
    void sessionIsKeptAcrossRestarts();
    void sessionLastsForTheRunWhenCredentialsCannotBeStored();
};

void TestParseHttpClient::failuresBecomeResponses_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    // mode 1 keeps the server silent, and mode 2 points the client at a port where nothing
    // listens.
    QTest::addColumn<int>("mode"); // 0 answer, 1 never answer, 2 nobody listening
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");

    using K = ParseError::Kind;
    // A JSON body with code and error becomes a Server error with that code, whatever the HTTP
    // status is.
    QTest::newRow("server error") << 404 << QByteArray(R"({"code":101,"error":"Invalid username/password."})") << 0
                                  << int(K::Server) << 101 << "Invalid username/password.";
    QTest::newRow("cloud code error") << 400 << QByteArray(R"({"code":141,"error":"Not enough coins"})") << 0
                                      << int(K::Server) << 141 << "Not enough coins";
    // A body that is not JSON becomes Other with code -1, and the message names the HTTP status.
    QTest::newRow("error page") << 502 << QByteArray("<html>Bad gateway</html>") << 0 << int(K::Other) << -1
                                << "HTTP 502";
    // JSON with an error but no code also becomes Other with code -1, keeping the server's text.
    QTest::newRow("wrong keys") << 403 << QByteArray(R"({"error":"unauthorized"})") << 0 << int(K::Other) << -1
                                << "unauthorized";
    // An empty expected message matches any text; only the non-empty check below restricts it.
    QTest::newRow("unreadable body") << 200 << QByteArray("{\"result\": tru") << 0 << int(K::Format) << -1 << "";
    // Both network failures carry code 100 and differ only in kind.
    QTest::newRow("no answer") << 0 << QByteArray() << 1 << int(K::Timeout) << 100 << "";
    QTest::newRow("nobody listening") << 0 << QByteArray() << 2 << int(K::Connection) << 100 << "refused";
}

void TestParseHttpClient::failuresBecomeResponses()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, mode);
    QFETCH(int, kind);
    QFETCH(int, code);
    QFETCH(QString, message);

    QTemporaryDir dir;
    ParseSettings settings;
    FakeHttpServer server;
    // Modes 0 and 1 need a listening server; mode 2 builds its settings by hand.
    if (mode != 2) {
        QVERIFY(server.listen());
        server.handler = [&](const FakeHttpServer::Request &) {
            return FakeHttpServer::Reply{status, body, mode == 1};
        };
        settings = settingsFor(server, dir.path());
    } else {
        // Listening and closing again frees a port with nobody on it, so the connection is
        // refused.
        QTcpServer closed; // a port that was free a moment ago and has nobody listening now
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        settings.serverUrl = QStringLiteral("http://127.0.0.1:%1/parse").arg(closed.serverPort());
        closed.close();
        // Only the server URL and application id are set in this case.
        settings.applicationId = appId;
    }

    ParseHttpClient client(std::make_shared<MemoryCredentialStore>());
    // Keeps the silent case down to 300 ms before it becomes a timeout.
    client.setTransferTimeout(300ms);
    // initialize is expected to succeed even when nobody listens.
    QVERIFY(await(client.initialize(settings)));
    const ParseResponse response = await(client.callFunction(QStringLiteral("checkToGetCoin"), Json::object()));

    QVERIFY(!response.success);
    QCOMPARE(int(response.error.kind), kind);
    QCOMPARE(response.error.code, code);
    // Compared without regard to case, so "refused" matches however the network layer capitalizes
    // it.
    QVERIFY2(response.error.message.contains(message, Qt::CaseInsensitive), qPrintable(response.error.message));
    QVERIFY(!response.error.message.isEmpty());
}

// The program quits (or a test tears its services down) while a request waits for its answer: the request ends with a
// failure once the client is gone, rather than waiting forever or touching what was destroyed.
void TestParseHttpClient::requestUnderWayWhenTheClientIsDestroyed_data()
{
    QTest::addColumn<bool>("post");
    QTest::newRow("GET, a class read") << false;
    QTest::newRow("POST, a cloud function") << true;
}

void TestParseHttpClient::requestUnderWayWhenTheClientIsDestroyed()
{
    QFETCH(bool, post);
    QTemporaryDir dir;
    FakeHttpServer server;
    QVERIFY(server.listen());
    // Every request is recorded but never answered, so the call stays in flight.
    server.handler = [](const FakeHttpServer::Request &) { return FakeHttpServer::Reply{200, "{}", true}; };
    auto client = std::make_unique<ParseHttpClient>(std::make_shared<MemoryCredentialStore>());
    QVERIFY(await(client->initialize(settingsFor(server, dir.path()))));

    std::optional<ParseResponse> response;
    // The coroutine keeps only a raw pointer, so it runs on after the client it calls has been
    // destroyed.
    auto run = [&](ParseClient *c) -> QCoro::Task<void> {
        const QString name = QStringLiteral("x");
        const Json params = Json::object();
        if (post)
            response = co_await c->callFunction(name, params);
        else
            response = co_await c->getAll(name);
    };
    // The task starts at once and stops at its first co_await while the request is under way.
    auto task = run(client.get());
    // Waits until the server has the request, so the client is destroyed with it in flight.
    QTRY_COMPARE(server.requests.size(), std::size_t(1));
    client.reset();
    // The waiting call must finish with a failure response instead of hanging.
    QTRY_VERIFY(response.has_value());
    QVERIFY(!response->success);
    QCOMPARE(response->error.message, QStringLiteral("The backend client was closed during the request"));
}

void TestParseHttpClient::requestsCarryKeysSessionAndEncodedQueries()
{
    QTemporaryDir dir;
    FakeHttpServer server;
    QVERIFY(server.listen());
    server.handler = [](const FakeHttpServer::Request &request) {
        if (request.path == "/parse/login")
            return FakeHttpServer::json(loginAnswer);
        if (request.path == "/parse/functions/getConfigs")
            return FakeHttpServer::json(Json{{"result", {{"tips", {{"a", 1}}}}}});
        if (request.path == "/parse/classes/defaultPin") {
            // Five rows served two per page.
            const int skip = QUrlQuery(QString::fromLatin1(request.query)).queryItemValue("skip").toInt();
            Json results = Json::array();
            for (int i = skip; i < std::min(skip + 2, 5); ++i)
                results.push_back(Json{{"title", "pin " + std::to_string(i)},
                                       {"updatedAt", "2024-01-02T00:00:00.000Z"},
                                       {"objectId", "p" + std::to_string(i)},
                                       {"createdAt", "2024-01-01T00:00:00.000Z"}});
            return FakeHttpServer::json(Json{{"results", results}});
        }
        // Any other path gets an empty result list.
        return FakeHttpServer::json(Json{{"results", Json::array()}});
    };

    ParseHttpClient client(std::make_shared<MemoryCredentialStore>());
    // With pages of 2, five rows need three requests.
    client.setPageSize(2);
    QVERIFY(await(client.initialize(settingsFor(server, dir.path(), "/parse/")))); // one trailing "/" is dropped

    // The password goes in the JSON body, so its blank and '+' must arrive unchanged.
    QVERIFY(await(client.login(QStringLiteral("ann@example.test"), QStringLiteral("pa ss+word"))).success);
    const auto &login = server.requests.back();
    QCOMPARE(login.method, QByteArray("POST"));
    QCOMPARE(login.path, QByteArray("/parse/login"));
    QCOMPARE(login.headers.value("x-parse-application-id"), appId.toUtf8());
    QCOMPARE(login.headers.value("x-parse-client-key"), clientKey.toUtf8());
    // No session header is sent before a user has signed in.
    QVERIFY(!login.headers.contains("x-parse-session-token"));
    JSON_COMPARE(login.json(), (Json{{"username", "ann@example.test"}, {"password", "pa ss+word"}}));

    const ParseResponse config =
        await(client.callFunction(QStringLiteral("getConfigs"), Json{{"version", "1.0"}, {"appName", "Talvora"}}));
    QVERIFY(config.success);
    JSON_COMPARE(config.result, (Json{{"tips", {{"a", 1}}}}));
    const auto &call = server.requests.back();
    QCOMPARE(call.path, QByteArray("/parse/functions/getConfigs"));
    // After login, calls carry the session token from the login answer.
    QCOMPARE(call.headers.value("x-parse-session-token"), sessionToken.toUtf8());
    JSON_COMPARE(call.json(), (Json{{"version", "1.0"}, {"appName", "Talvora"}}));

    // "+" and blanks in a condition reach the server intact.
    QVERIFY(await(client.queryEqual(QStringLiteral("InviteCode"), QStringLiteral("userId"), Json("a+b c"))).success);
    const auto &query = server.requests.back();
    QCOMPARE(query.method, QByteArray("GET"));
    QCOMPARE(query.path, QByteArray("/parse/classes/InviteCode"));
    // An unencoded '+' in a query would be read as a blank, so both must be percent-encoded.
    QVERIFY2(!query.query.contains('+') && !query.query.contains(' '), query.query.constData());
    const QUrlQuery items(QString::fromLatin1(query.query));
    // Decoded once more to recover the condition's JSON text.
    const QByteArray where = QByteArray::fromPercentEncoding(items.queryItemValue("where").toLatin1());
    JSON_COMPARE(Json::parse(where.toStdString()), (Json{{"userId", "a+b c"}}));

    const size_t before = server.requests.size();
    const ParseResponse pins = await(client.getAll(QStringLiteral("defaultPin")));
    QVERIFY(pins.success);
    QCOMPARE(server.requests.size() - before, 3u); // pages of 2, 2 and 1 rows
    QCOMPARE(pins.result.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        const Json &row = pins.result[i];
        std::vector<std::string> keys;
        for (const auto &[key, value] : row.items())
            keys.push_back(key);
        // Every row gets className first, then objectId, createdAt, updatedAt, and the row's other
        // fields after them.
        QCOMPARE(keys, (std::vector<std::string>{"className", "objectId", "createdAt", "updatedAt", "title"}));
        JSON_COMPARE(row["className"], Json("defaultPin"));
        JSON_COMPARE(row["title"], Json("pin " + std::to_string(i)));
    }
}

void TestParseHttpClient::sessionIsKeptAcrossRestarts()
{
    QTemporaryDir dir;
    FakeHttpServer server;
    QVERIFY(server.listen());
    // 500 answers logout with a non-JSON body; any other value answers with code 209.
    int logoutStatus = 500;
    server.handler = [&](const FakeHttpServer::Request &request) {
        if (request.path == "/parse/login")
            return FakeHttpServer::json(loginAnswer);
        if (request.path == "/parse/logout")
            return logoutStatus == 500 ? FakeHttpServer::Reply{500, "oops"}
                                       : FakeHttpServer::json(Json{{"code", 209}, {"error", "Invalid session token"}},
                                                              400);
        return FakeHttpServer::Reply{};
    };
    auto credentials = std::make_shared<MemoryCredentialStore>();

    ParseHttpClient first(credentials);
    QVERIFY(await(first.initialize(settingsFor(server, dir.path()))));
    // Attached before login so the single change from signing in is counted.
    QSignalSpy changed(&first, &ParseClient::currentUserChanged);
    QVERIFY(await(first.login(QStringLiteral("ann@example.test"), QStringLiteral("pw"))).success);
    QCOMPARE(changed.count(), 1);
    // MemoryCredentialStore accepts writes, so the session is kept.
    QVERIFY(first.isSessionPersisted());
    QCOMPARE(await(credentials->read(first.sessionTokenKey())), std::optional<QString>(sessionToken));
    QFile file(first.currentUserFilePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray stored = file.readAll();
    file.close();
    // The user file must hold neither the token nor even the key name.
    QVERIFY(!stored.contains(sessionToken.toUtf8()));
    QVERIFY(!stored.contains("sessionToken"));

    // The next run finds the user without asking the server.
    const size_t requests = server.requests.size();
    ParseHttpClient second(credentials);
    QVERIFY(await(second.initialize(settingsFor(server, dir.path()))));
    // A new client has no user until restoreCurrentUser has run.
    QVERIFY(!second.currentUser());
    const std::optional<ParseUser> restored = await(second.restoreCurrentUser());
    QCOMPARE(server.requests.size(), requests);
    QVERIFY(restored);
    QCOMPARE(restored->objectId, QStringLiteral("u1"));
    QCOMPARE(restored->username, QStringLiteral("ann@example.test"));
    QCOMPARE(restored->sessionToken, sessionToken);
    // The balance comes back from the stored user file.
    QCOMPARE(restored->balance(), 5);
    QVERIFY(second.currentUser());

    // A logout the server fails keeps the session; one for a session the server no longer knows ends it.
    ParseResponse out = await(second.logout());
    // A failed logout leaves the user, the file and the stored token in place.
    QVERIFY(!out.success);
    QVERIFY(second.currentUser());
    QVERIFY(QFile::exists(second.currentUserFilePath()));
    // From here on logout gets code 209, a session the server does not know.
    logoutStatus = 209;
    out = await(second.logout());
    // Code 209 counts as a successful logout, and the old token was still sent with it.
    QVERIFY(out.success);
    QCOMPARE(server.requests.back().headers.value("x-parse-session-token"), sessionToken.toUtf8());
    QVERIFY(!second.currentUser());
    QVERIFY(!QFile::exists(second.currentUserFilePath()));
    // Logout clears the user, the file and the stored token together.
    QCOMPARE(await(credentials->read(second.sessionTokenKey())), std::nullopt);

    ParseHttpClient third(credentials);
    QVERIFY(await(third.initialize(settingsFor(server, dir.path()))));
    // With nothing left in the store or on disk, a fresh client has no user to restore.
    QVERIFY(!await(third.restoreCurrentUser()));
}

void TestParseHttpClient::sessionLastsForTheRunWhenCredentialsCannotBeStored()
{
    QTemporaryDir dir;
    FakeHttpServer server;
    QVERIFY(server.listen());
    server.handler = [](const FakeHttpServer::Request &request) {
        return request.path == "/parse/login" ? FakeHttpServer::json(loginAnswer) : FakeHttpServer::Reply{};
    };
    // Every write to this store fails, so the session cannot be kept.
    auto credentials = std::make_shared<UnavailableCredentialStore>();

    ParseHttpClient client(credentials);
    QVERIFY(await(client.initialize(settingsFor(server, dir.path()))));
    // A user file left by an earlier run must not outlive this sign-in.
    QFile old(client.currentUserFilePath());
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write(R"({"objectId":"old","username":"old@example.test"})");
    old.close();

    // Login succeeds even though nothing can be stored.
    QVERIFY(await(client.login(QStringLiteral("ann@example.test"), QStringLiteral("pw"))).success);
    QVERIFY(!client.isSessionPersisted());
    // The earlier user's file is gone, so a later run cannot restore that user.
    QVERIFY(!QFile::exists(client.currentUserFilePath()));
    QVERIFY(client.currentUser());
    QCOMPARE(client.currentUser()->sessionToken, sessionToken);
    // Signed in for this run: the in-memory user is the current one and requests carry its session.
    const auto current = await(client.restoreCurrentUser());
    QVERIFY(current);
    QCOMPARE(current->objectId, QStringLiteral("u1"));
    QVERIFY(await(client.callFunction(QStringLiteral("checkToGetCoin"), Json::object())).success);
    QCOMPARE(server.requests.back().headers.value("x-parse-session-token"), sessionToken.toUtf8());

    // Nothing was stored and no user file is left, so the next run starts signed out.
    ParseHttpClient nextRun(credentials);
    QVERIFY(await(nextRun.initialize(settingsFor(server, dir.path()))));
    QVERIFY(!await(nextRun.restoreCurrentUser()));
}

QTEST_GUILESS_MAIN(TestParseHttpClient)
#include "test_parsehttpclient.moc"
