/*
 * Integration tests that sign in a seeded user once, then drive the client's chat stream and image
 * calls and check both what the caller receives and what the dev backend recorded. initTestCase
 * keeps a pristine copy of the backend settings and the session token. Before each test, init
 * resets the backend knobs, clears any time source and settings changes a test made, and rebuilds
 * the client. Each test first sets provider knobs through the dev control, then starts a stream
 * watched by a StreamRecorder or awaits createImage, and finally compares the signal sequence and
 * the recorded requests. Accelerated and manual time sources make retry waits and receive limits
 * observable without real waiting, and StubServer stands in for the provider when exact image
 * replies are needed.
 */
#include "backend/credentialstore.h"
#include "backend/parsehttpclient.h"
#include "locator.h"
#include "openai/openaiclient.h"
#include "settings.h"
#include "support/devcontrol.h"
#include "support/jsoncompare.h"
#include "support/logcapture.h"
#include "support/parsetestenv.h"
#include "support/testenv.h"
#include "time/timesource.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

using namespace talvora;
using namespace talvora::openai;
using namespace std::chrono_literals;

namespace {

// Every event of one chat stream, in order.
struct StreamRecorder {
    // The lambdas capture this, so the recorder must stay where it was built: a copy or move would
    // leave them writing into the old object. The stream is each connection's context, so the
    // connections end when the stream is destroyed.
    explicit StreamRecorder(std::shared_ptr<ChatCompletionStream> s)
        : stream(std::move(s))
    {
        // kinds records the interleaving of all four signals in arrival order, which is what lets
        // tests compare whole sequences such as "error closed finished".
        QObject::connect(stream.get(), &ChatCompletionStream::chunk, stream.get(), [this](const ChatCompletionChunk &c) {
            kinds << QStringLiteral("chunk");
            chunks.push_back(c);
        });
        QObject::connect(stream.get(), &ChatCompletionStream::error, stream.get(), [this](const StreamError &e) {
            kinds << QStringLiteral("error");
            errors.push_back(e);
        });
        QObject::connect(stream.get(), &ChatCompletionStream::closed, stream.get(),
                         [this] { kinds << QStringLiteral("closed"); });
        QObject::connect(stream.get(), &ChatCompletionStream::finished, stream.get(),
                         [this] { kinds << QStringLiteral("finished"); });
    }

    // qWaitFor keeps the event loop running while it polls, and that is what lets the stream's
    // signals arrive at all. It returns false if "finished" has not come within ms.
    bool waitFinished(int ms = 20000)
    {
        return QTest::qWaitFor([this] { return kinds.contains(QStringLiteral("finished")); }, ms);
    }

    // The events without the chunks, e.g. "error closed finished".
    QString ending() const
    {
        // For example, "chunk chunk closed finished" becomes "closed finished".
        QStringList rest = kinds;
        rest.removeAll(QStringLiteral("chunk"));
        return rest.join(QLatin1Char(' '));
    }

    // Only the last choice of each chunk counts; a chunk with no choices or no delta adds nothing.
    QString content() const
    {
        QString text;
        for (const auto &c : chunks) {
            if (!c.choices.empty() && c.choices.back().delta)
                text += c.choices.back().delta->content;
        }
        return text;
    }

    // Used as a failure message: the first line is the event sequence, followed by one line per
    // error's own text.
    QString describe() const
    {
        QStringList lines{kinds.join(QLatin1Char(' '))};
        for (const auto &e : errors)
            lines << e.toString();
        return lines.join(QLatin1Char('\n'));
    }

    // Held here, so the stream lives at least as long as the recorder that listens to it.
    std::shared_ptr<ChatCompletionStream> stream;
    QStringList kinds;
    std::vector<ChatCompletionChunk> chunks;
    std::vector<StreamError> errors;
};

// A one-shot HTTP server on loopback that answers every request with one fixed reply.
class StubServer {
public:
    // Port 0 lets the system choose a free port, and baseUrl later reads back whichever one it
    // chose.
    StubServer(int status, QByteArray body)
        : m_status(status)
        , m_body(std::move(body))
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        // One newConnection signal can stand for several pending sockets, so the loop drains them
        // all. Each socket is deleted once it disconnects, and its read connection goes with it.
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { onRead(socket); });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }

private:
    // Bytes gather per socket until the headers and the declared body have both arrived. Example:
    // headers ending at index 100 with Content-Length 50 need 100 + 4 + 50 = 154 bytes before the
    // reply is sent.
    void onRead(QTcpSocket *socket)
    {
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        qsizetype length = 0;
        // Header names are matched in any case. mid(15) skips the 15 characters of
        // "content-length:". Without that header the length stays 0, so the reply goes out as soon
        // as the headers end.
        for (const QByteArray &line : buffer.left(headerEnd).split('\n')) {
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        // The 4 counts the blank line's "\r\n\r\n" that separates the headers from the body.
        if (buffer.size() < headerEnd + 4 + length)
            return;
        // The reply is the same fixed status and body every time, with its length declared.
        // "Connection: close" and the disconnect mean each connection serves exactly one request.
        socket->write("HTTP/1.1 " + QByteArray::number(m_status) + " Stub\r\nContent-Type: application/json\r\n"
                      "Content-Length: " + QByteArray::number(m_body.size()) + "\r\nConnection: close\r\n\r\n" + m_body);
        socket->disconnectFromHost();
        // The entry is keyed by the socket pointer and is dropped before the socket is deleted, so
        // a later socket at the same address starts with an empty buffer.
        m_buffers.remove(socket);
    }

    QTcpServer m_server;
    int m_status;
    QByteArray m_body;
    // Partial request bytes for each socket that has not yet been answered.
    QHash<QTcpSocket *, QByteArray> m_buffers;
};

// Posts knobs to the fake provider's control. Callers treat a null result as the control call
// failing.
Json providerKnobs(const Json &knobs) { return test::devControl(QStringLiteral("POST"), QStringLiteral("/provider"), knobs); }

Json recordedRequests() { return test::devControl(QStringLiteral("GET"), QStringLiteral("/provider/requests")); }

// Returns -1 when the endpoint has no count at all, so "never counted" can be told apart from
// zero.
int providerCount(const char *endpoint)
{
    const Json counts = recordedRequests()["counts"]["provider"];
    return counts.contains(endpoint) ? counts[endpoint].get<int>() : -1;
}

// Requests the chat proxy received (before its checks and the provider).
int proxyReceived()
{
    // Like providerCount, -1 means the proxy reported no "received" count.
    const Json proxy = recordedRequests()["counts"]["proxy"];
    return proxy.contains("received") ? proxy["received"].get<int>() : -1;
}

// Keys come in the order the Json object iterates them. Tests compare this against fixed ordered
// lists, so any other order fails them.
std::vector<std::string> keysOf(const Json &object)
{
    std::vector<std::string> keys;
    for (const auto &[key, value] : object.items())
        keys.push_back(key);
    return keys;
}

// The system message comes first, so the proxy-body check finds the user's text at messages[1].
ChatCompletionRequest chatRequest(const QString &text)
{
    ChatCompletionRequest request;
    request.messages = {{{QStringLiteral("role"), QStringLiteral("system")}, {QStringLiteral("content"), QStringLiteral("Be brief.")}},
                        {{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("content"), text}}};
    return request;
}

// Only the prompt is set. The other fields keep their defaults, and those show up as the remaining
// keys of the sent body.
ImageGenerationRequest imageRequest()
{
    ImageGenerationRequest request;
    request.prompt = QStringLiteral("a red fox in the snow");
    return request;
}

// Markdown, accented, CJK and emoji text plus a code fence, so that the streamed pieces have to
// reassemble into exactly these characters.
const QString Answer = QStringLiteral("## Hi ✅\n\nCafé — 日本語 and `code`\n\n```python\nprint(\"x\")\n```\n");

} // namespace

// The OpenAI-style client against the dev backend's chat proxy and fake provider.
class TestOpenAIClient : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void streamedAnswerLandsWhole();
    void refusalGivesOneTextError_data();
    void refusalGivesOneTextError();
    void retries_data();
    void retries();
    void receiveTimeout_data();
    void receiveTimeout();
    void cancelBeforeReply();
    void brokenReplyKeepsRecords_data();
    void brokenReplyKeepsRecords();
    void cancelDuringRetryWaitPassesOriginalError();
    void cancelStopsOnlyLatestAndNextRequestsRun();
    void imageRequests();
    void imageReplies_data();
    void imageReplies();

private:
    // The Settings put into the service locator in initTestCase. Tests edit it directly, and init
    // overwrites it from m_settings, so any change lasts for one test only.
    Settings &settings() { return *ServiceLocator::instance().find<Settings>(); }
    OpenAIClient &client() { return OpenAIClient::instance(); }

    // The settings as loaded from the backend environment, never edited, and used to restore the
    // locator's copy before each test.
    Settings m_settings;
    QString m_sessionToken;
    QTemporaryDir m_dataDir;
};

// The ParseHttpClient is local and gone when this returns; only the session token of the first
// seed user is kept for the tests.
void TestOpenAIClient::initTestCase()
{
    QVERIFY(test::backendSettings(&m_settings));
    // A copy goes into the locator, leaving m_settings untouched as the reference.
    ServiceLocator::instance().put(std::make_unique<Settings>(m_settings));

    ParseSettings parseSettings;
    QVERIFY(test::backendParseSettings(&parseSettings, m_dataDir.path()));
    ParseHttpClient parse(std::make_shared<MemoryCredentialStore>());
    QVERIFY(QCoro::waitFor(parse.initialize(parseSettings)));
    const test::SeedUser demo = test::seedUsers().at(0);
    const ParseResponse login = QCoro::waitFor(parse.login(demo.email, demo.password));
    QVERIFY2(login.success, qPrintable(login.error.toString()));
    m_sessionToken = parse.currentUser()->sessionToken;
    QVERIFY(!m_sessionToken.isEmpty());
}

// Knobs are reset first so that one test's provider behaviour cannot leak into the next. The
// client is then rebuilt with default timeouts, after the time source and settings have been
// restored.
void TestOpenAIClient::init()
{
    QVERIFY(test::resetDevKnobs());
    setTimeSource(nullptr);
    settings() = m_settings;
    buildOpenAIClient(client(), HttpTimeouts{});
}

// Qt Test runs cleanup even when a check ends a test early, so a failed test still clears its time
// source and knobs.
void TestOpenAIClient::cleanup()
{
    setTimeSource(nullptr);
    test::resetDevKnobs();
}

void TestOpenAIClient::streamedAnswerLandsWhole()
{
    // Nine pieces, 5 ms apart, so the answer arrives across several chunks.
    QVERIFY(!providerKnobs(Json{{"answer", Answer.toStdString()}, {"pieces", 9}, {"chunkDelayMs", 5}}).is_null());
    test::LogCapture logs;

    StreamRecorder recorder(client().onChatCompletionSSE(chatRequest(QStringLiteral("Hello there")), m_sessionToken));
    QVERIFY(recorder.kinds.isEmpty()); // nothing before the listener could connect
    QVERIFY(recorder.waitFinished());
    QCOMPARE(recorder.ending(), QStringLiteral("closed finished"));
    QCOMPARE(recorder.chunks.size(), std::size_t(9 + 2)); // the role chunk, the pieces, the finish chunk
    QCOMPARE(recorder.content(), Answer);
    QCOMPARE(recorder.chunks.front().choices.back().delta->role, QStringLiteral("assistant"));
    QCOMPARE(recorder.chunks.back().choices.back().finishReason, std::optional<QString>(QStringLiteral("stop")));

    // The proxy got the envelope, its five headers and the request body with "stream" true in its place.
    const Json recorded = recordedRequests();
    const Json proxy = recorded["proxyRequests"].back();
    JSON_COMPARE(proxy["outcome"], Json("forwarded"));
    JSON_COMPARE(proxy["envelopeKeys"], Json({"hostname", "path", "method", "body"}));
    const QUrl base(m_settings.providerBaseUrl);
    JSON_COMPARE(proxy["hostname"], Json(QStringLiteral("%1:%2").arg(base.host()).arg(base.port()).toStdString()));
    JSON_COMPARE(proxy["path"], Json("/v1/chat/completions"));
    JSON_COMPARE(proxy["method"], Json("POST"));
    // Names are lowercased because HTTP header names are case-insensitive. Each of the five must
    // appear exactly once.
    QStringList headerNames;
    for (const auto &name : proxy["headerNames"])
        headerNames << QString::fromStdString(name.get<std::string>()).toLower();
    for (const char *name : {"x-parse-application-id", "x-parse-rest-api-key", "x-parse-session-token", "content-type",
                             "authorization"})
        QVERIFY2(headerNames.count(QLatin1String(name)) == 1, name);

    const Json body = recorded["requests"].back()["body"];
    // The order is part of the check: "stream" must sit sixth and "user" last.
    const std::vector<std::string> keys{"model",      "messages",   "temperature",      "top_p",
                                        "n",          "stream",     "stop",             "max_tokens",
                                        "presence_penalty", "frequency_penalty", "user"};
    QVERIFY(keysOf(body) == keys);
    JSON_COMPARE(body["stream"], Json(true));
    // stop is sent as an explicit null rather than being left out.
    JSON_COMPARE(body["stop"], Json(nullptr));
    JSON_COMPARE(body["messages"][1], Json({{"role", "user"}, {"content", "Hello there"}}));

    // The log tells what was sent, never a key, a header or the session token.
    QVERIFY(logs.contains(QStringLiteral("request proxy body :")));
    QVERIFY(logs.contains(QStringLiteral("Open AI Proxy Response's Request: ")));
    // Each secret is first checked to be non-empty; otherwise its absence from the log would prove
    // nothing.
    for (const QString &secret : {m_sessionToken, m_settings.providerApiKey, m_settings.appId, m_settings.restApiKey}) {
        QVERIFY(!secret.isEmpty());
        QVERIFY(!logs.contains(secret));
    }
}

// The word "valid" is a marker replaced by the real token. An empty refuse column sets no knob at
// all.
void TestOpenAIClient::refusalGivesOneTextError_data()
{
    QTest::addColumn<QString>("refuse");       // the proxy's refusal knob
    QTest::addColumn<QString>("sessionToken"); // "valid": the signed-in user's
    QTest::addColumn<QString>("message");

    const QString signIn = QStringLiteral("Please sign in again: your session is missing or has expired.");
    QTest::newRow("refused by the proxy")
        << QStringLiteral("Your balance is too low — top up first.") << QStringLiteral("valid")
        << QStringLiteral("Your balance is too low — top up first.");
    QTest::newRow("unknown session token") << QString() << QStringLiteral("r:0123456789abcdef") << signIn;
    QTest::newRow("no session token") << QString() << QString() << signIn;
}

void TestOpenAIClient::refusalGivesOneTextError()
{
    QFETCH(QString, refuse);
    QFETCH(QString, sessionToken);
    QFETCH(QString, message);
    if (!refuse.isEmpty())
        QVERIFY(!providerKnobs(Json{{"refuse", refuse.toStdString()}}).is_null());

    StreamRecorder recorder(client().onChatCompletionSSE(
        chatRequest(QStringLiteral("Hi")), sessionToken == QLatin1String("valid") ? m_sessionToken : sessionToken));
    QVERIFY(recorder.waitFinished());
    // The whole sequence is compared with the chunks included, so this also proves that no chunk
    // arrived before the error.
    QCOMPARE(recorder.kinds.join(QLatin1Char(' ')), QStringLiteral("error closed finished"));
    const StreamError &error = recorder.errors.front();
    QCOMPARE(int(error.kind), int(StreamError::Kind::text));
    // The body, unchanged.
    const Json expected = Json({{"code", 141}, {"error", message.toStdString()}});
    QCOMPARE(error.text, QString::fromStdString(expected.dump()));
}

// Expected outcomes: 502 is retried after waits of 5, 10 and 20 s (doubling each time), 500 is not
// retried, and a failed connection follows the same 502 schedule. The provider never sees that
// last case, so its attempt count is not checked.
void TestOpenAIClient::retries_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("statusCount"); // 0: every request
    QTest::addColumn<bool>("noProxy");    // the proxy address has no listener
    QTest::addColumn<int>("attempts");    // as the provider counted them; -1: not counted
    QTest::addColumn<QList<int>>("waits");
    QTest::addColumn<QString>("ending");
    QTest::addColumn<int>("errorKind");
    QTest::addColumn<int>("errorStatus");

    // -1 marks a column the test does not check.
    const int none = -1;
    const int badStatus = int(HttpErrorKind::badStatus);
    QTest::newRow("502 retried three times, then failing")
        << 502 << 0 << false << 4 << QList<int>{5000, 10000, 20000} << QStringLiteral("error finished") << badStatus
        << 502;
    QTest::newRow("500 failing at once") << 500 << 0 << false << 1 << QList<int>{} << QStringLiteral("error finished")
                                         << badStatus << 500;
    QTest::newRow("502 twice, then the answer") << 502 << 2 << false << 3 << QList<int>{5000, 10000}
                                                << QStringLiteral("closed finished") << none << none;
    QTest::newRow("no connection retried") << 0 << 0 << true << none << QList<int>{5000, 10000, 20000}
                                           << QStringLiteral("error finished") << int(HttpErrorKind::connection)
                                           << none;
}

void TestOpenAIClient::retries()
{
    QFETCH(int, status);
    QFETCH(int, statusCount);
    QFETCH(bool, noProxy);
    QFETCH(int, attempts);
    QFETCH(QList<int>, waits);
    QFETCH(QString, ending);
    QFETCH(int, errorKind);
    QFETCH(int, errorStatus);

    // A status of 0 means no status knob is set, which leaves the provider answering normally.
    if (status != 0) {
        Json knobs{{"status", status}, {"pieces", 3}, {"chunkDelayMs", 1}};
        if (statusCount > 0)
            knobs["statusCount"] = statusCount;
        QVERIFY(!providerKnobs(knobs).is_null());
    }
    // Pointing the proxy at a closed loopback port makes every connection attempt fail.
    if (noProxy)
        settings().proxyUrl = QStringLiteral("http://127.0.0.1:%1/").arg(test::closedLoopbackPort());
    // At this pace the 5 + 10 + 20 = 35 s of retry waits take about 350 ms, well inside the 5000
    // ms bound checked below.
    auto clock = std::make_shared<AcceleratedTimeSource>(100.0);
    setTimeSource(clock);
    // Attempt limits unlike any retry wait, so the waits can be told apart.
    buildOpenAIClient(client(), HttpTimeouts{60s, 60s, 60s});

    QElapsedTimer elapsed;
    elapsed.start();
    StreamRecorder recorder(client().onChatCompletionSSE(chatRequest(QStringLiteral("Hi")), m_sessionToken));
    QVERIFY(recorder.waitFinished());
    QCOMPARE(recorder.ending(), ending);
    QVERIFY2(elapsed.elapsed() < 5000, "the retry waits go through the time source");

    QList<int> requested;
    // The time source also sees the 60 s attempt limits; dropping them leaves only the retry
    // waits, in milliseconds.
    for (const auto wait : clock->requestedWaits()) {
        if (wait != 60s)
            requested << int(wait.count());
    }
    QCOMPARE(requested, waits);
    if (attempts >= 0)
        QCOMPARE(providerCount("chat"), attempts);
    // A connection failure carries no status, and value_or(-1) makes it equal to the column's
    // none.
    if (errorKind >= 0) {
        QCOMPARE(recorder.errors.size(), std::size_t(1));
        const StreamError &error = recorder.errors.front();
        QCOMPARE(int(error.kind), int(StreamError::Kind::http));
        QCOMPARE(int(error.httpKind), errorKind);
        QCOMPARE(error.status.value_or(-1), errorStatus);
    } else {
        QVERIFY(!recorder.chunks.empty());
    }
}

void TestOpenAIClient::receiveTimeout_data()
{
    QTest::addColumn<int>("headerDelayMs");
    QTest::addColumn<int>("firstByteDelayMs");
    QTest::addColumn<int>("chunkDelayMs");
    QTest::addColumn<QString>("ending");

    // Time runs 50 times faster: the 20 s receive limit is 400 ms, the retry waits take 700 ms in all.
    QTest::newRow("first body byte after the limit (75 s)") << 0 << 1500 << 1 << QStringLiteral("error finished");
    QTest::newRow("headers after the limit (75 s)") << 1500 << 0 << 1 << QStringLiteral("error finished");
    // Here the pauses between chunks are longer than the 20 s limit, yet the answer still ends
    // whole. So the receive limit only bounds the wait until the first byte.
    QTest::newRow("first byte after 2 s, then pauses of 30 s")
        << 0 << 40 << 600 << QStringLiteral("closed finished");
}

void TestOpenAIClient::receiveTimeout()
{
    QFETCH(int, headerDelayMs);
    QFETCH(int, firstByteDelayMs);
    QFETCH(int, chunkDelayMs);
    QFETCH(QString, ending);

    // Two pieces of "ab", so a successful stream has exactly one chunk per letter.
    QVERIFY(!providerKnobs(Json{{"headerDelayMs", headerDelayMs},
                                {"firstByteDelayMs", firstByteDelayMs},
                                {"chunkDelayMs", chunkDelayMs},
                                {"pieces", 2},
                                {"answer", "ab"}})
                 .is_null());
    setTimeSource(std::make_shared<AcceleratedTimeSource>(50.0));
    // Only the receive limit is under test: connecting and sending get time enough on a loaded machine (at this pace
    // the usual 6 s would be 120 ms).
    HttpTimeouts timeouts;
    timeouts.connectTimeout = timeouts.sendTimeout = 10min;
    buildOpenAIClient(client(), timeouts);

    StreamRecorder recorder(client().onChatCompletionSSE(chatRequest(QStringLiteral("Hi")), m_sessionToken));
    QVERIFY(recorder.waitFinished(15000));
    QVERIFY2(recorder.ending() == ending, qPrintable(recorder.describe()));
    // Four chunks: the role chunk, the two pieces and the finish chunk.
    if (recorder.errors.empty()) {
        QCOMPARE(recorder.content(), QStringLiteral("ab"));
        QCOMPARE(recorder.chunks.size(), std::size_t(4));
    } else {
        QVERIFY(recorder.chunks.empty());
        QCOMPARE(int(recorder.errors.front().kind), int(StreamError::Kind::http));
        QCOMPARE(int(recorder.errors.front().httpKind), int(HttpErrorKind::receiveTimeout));
        // 4 is the first attempt plus three retries. QTRY allows for the proxy's record arriving
        // after the stream has finished.
        QTRY_COMPARE(proxyReceived(), 4); // time-outs are retried
    }
}

void TestOpenAIClient::cancelBeforeReply()
{
    // Headers held back for 3 s give a window to cancel in, and the 1500 ms bound below shows the
    // cancel did not wait them out.
    QVERIFY(!providerKnobs(Json{{"headerDelayMs", 3000}}).is_null());
    StreamRecorder recorder(client().onChatCompletionSSE(chatRequest(QStringLiteral("Hi")), m_sessionToken));
    QTRY_COMPARE(providerCount("chat"), 1); // the request reached the provider, which holds the headers back
    QElapsedTimer elapsed;
    elapsed.start();
    client().cancel();
    client().cancel(); // again: nothing changes
    QVERIFY(recorder.waitFinished(2000));
    QVERIFY(elapsed.elapsed() < 1500);
    // There is no "closed" here, because the stream never opened before the cancel.
    QCOMPARE(recorder.kinds.join(QLatin1Char(' ')), QStringLiteral("error finished"));
    QCOMPARE(int(recorder.errors.front().kind), int(StreamError::Kind::http));
    QCOMPARE(int(recorder.errors.front().httpKind), int(HttpErrorKind::cancel));
    QVERIFY(!recorder.errors.front().status);
}

void TestOpenAIClient::brokenReplyKeepsRecords_data()
{
    QTest::addColumn<int>("cutAfterChunks"); // the provider breaks the connection after this many events; 0: never

    QTest::newRow("cancel while the reply streams") << 0;
    // The provider's last event before the break is lost at times on its side: 3 or 4 records come.
    QTest::newRow("the connection breaks while the reply streams") << 4;
}

void TestOpenAIClient::brokenReplyKeepsRecords()
{
    QFETCH(int, cutAfterChunks);
    // 40 pieces 100 ms apart keep the reply streaming for about four seconds, long enough to cut
    // or cancel it midway.
    Json knobs{{"chunkDelayMs", 100}, {"pieces", 40}};
    if (cutAfterChunks > 0)
        knobs["cutAfterChunks"] = cutAfterChunks;
    QVERIFY(!providerKnobs(knobs).is_null());

    StreamRecorder recorder(client().onChatCompletionSSE(chatRequest(QStringLiteral("Hi")), m_sessionToken));
    int delivered = -1;
    // In the cancel row, the test waits for at least three chunks, cancels, and notes how many had
    // arrived by then.
    if (cutAfterChunks == 0) {
        QTRY_VERIFY(recorder.chunks.size() >= 3);
        client().cancel();
        delivered = int(recorder.chunks.size());
    }
    QVERIFY(recorder.waitFinished(5000));
    // Both rows end with "closed", because in each the stream had opened before it ended.
    QVERIFY2(recorder.ending() == QLatin1String("error closed finished"), qPrintable(recorder.describe()));
    if (cutAfterChunks == 0)
        QCOMPARE(int(recorder.chunks.size()), delivered); // the records that came stay, nothing after the cancel
    else
        QVERIFY(int(recorder.chunks.size()) >= cutAfterChunks - 1 && int(recorder.chunks.size()) <= cutAfterChunks);
    // A complete reply would be 42 chunks (40 pieces plus the role and finish chunks), so fewer
    // shows the reply did not run to its end.
    QVERIFY(recorder.chunks.size() < 42);
    QCOMPARE(int(recorder.errors.front().kind), int(StreamError::Kind::byteStream));
}

void TestOpenAIClient::cancelDuringRetryWaitPassesOriginalError()
{
    QVERIFY(!providerKnobs(Json{{"status", 502}}).is_null());
    // A manual clock only moves when advanced, so the 5 s retry wait stays pending for as long as
    // the test needs to cancel inside it.
    auto clock = std::make_shared<ManualTimeSource>();
    setTimeSource(clock);
    buildOpenAIClient(client(), HttpTimeouts{});

    StreamRecorder recorder(client().onChatCompletionSSE(chatRequest(QStringLiteral("Hi")), m_sessionToken));
    QTRY_COMPARE(providerCount("chat"), 1);
    QTRY_COMPARE(clock->pendingCount(), 1); // the 5 s wait before the first retry
    client().cancel();
    QVERIFY(recorder.waitFinished(2000));
    // The error reported is the 502 that caused the wait, not a cancel error.
    QCOMPARE(recorder.kinds.join(QLatin1Char(' ')), QStringLiteral("error finished"));
    QCOMPARE(int(recorder.errors.front().httpKind), int(HttpErrorKind::badStatus));
    QCOMPARE(recorder.errors.front().status, std::optional<int>(502));
    // Moving the clock well past the wait and giving the event loop 100 ms lets any surviving
    // retry fire, and the provider count shows that none did.
    clock->advance(60s);
    QTest::qWait(100);
    QCOMPARE(providerCount("chat"), 1); // the retry was dropped
}

void TestOpenAIClient::cancelStopsOnlyLatestAndNextRequestsRun()
{
    // Twelve pieces 40 ms apart keep both streams running together long enough for the cancel to
    // land while both are mid-reply.
    QVERIFY(!providerKnobs(Json{{"answer", Answer.toStdString()}, {"pieces", 12}, {"chunkDelayMs", 40}}).is_null());
    StreamRecorder first(client().onChatCompletionSSE(chatRequest(QStringLiteral("one")), m_sessionToken));
    StreamRecorder second(client().onChatCompletionSSE(chatRequest(QStringLiteral("two")), m_sessionToken));
    QTRY_VERIFY(!first.chunks.empty() && !second.chunks.empty());
    // Only the second, most recent stream stops; the first runs on to the whole answer.
    client().cancel();
    QVERIFY(first.waitFinished());
    QVERIFY(second.waitFinished());
    QVERIFY2(first.ending() == QLatin1String("closed finished"), qPrintable(first.describe()));
    QCOMPARE(first.content(), Answer);
    QCOMPARE(second.ending(), QStringLiteral("error closed finished"));
    QVERIFY(second.content() != Answer);

    // After a cancel the next chat request and the next image request run normally.
    StreamRecorder third(client().onChatCompletionSSE(chatRequest(QStringLiteral("three")), m_sessionToken));
    QVERIFY(third.waitFinished());
    QVERIFY2(third.ending() == QLatin1String("closed finished"), qPrintable(third.describe()));
    QCOMPARE(third.content(), Answer);
    const auto image = QCoro::waitFor(client().createImage(imageRequest()));
    QVERIFY2(image.ok(), qPrintable(image.errorText()));
}

void TestOpenAIClient::imageRequests()
{
    // A picture from the image endpoint, with the key as bearer.
    const auto image = QCoro::waitFor(client().createImage(imageRequest()));
    QVERIFY2(image.ok(), qPrintable(image.errorText()));
    QCOMPARE(image.value->data.size(), std::size_t(1));
    QVERIFY(image.value->data[0].url.value_or(QString()).contains(QStringLiteral("/dev/images/")));
    QVERIFY(image.value->created);
    const Json sent = recordedRequests()["requests"].back();
    JSON_COMPARE(sent["endpoint"], Json("images"));
    QVERIFY(keysOf(sent["body"]) == (std::vector<std::string>{"prompt", "n", "size", "response_format", "user"}));

    // An error status is not retried (only 502 is) and becomes an ApiRequestError with the reply's data.
    QVERIFY(!providerKnobs(Json{{"status", 500}}).is_null());
    const auto failed = QCoro::waitFor(client().createImage(imageRequest()));
    QVERIFY(!failed.ok());
    QVERIFY(failed.error);
    QCOMPARE(failed.error->statusCode, std::optional<int>(500));
    QVERIFY2(failed.error->message.contains(QStringLiteral(" \ndata:{\"error\"")), qPrintable(failed.error->message));
    // One provider request per call, so the 500 was not retried.
    QCOMPARE(providerCount("images"), 2);

    // Cancelled before its reply: no status.
    QVERIFY(!providerKnobs(Json{{"status", nullptr}, {"headerDelayMs", 3000}}).is_null());
    auto pending = client().createImage(imageRequest());
    // Waiting for the third count makes sure the request has reached the provider before it is
    // cancelled.
    QTRY_COMPARE(providerCount("images"), 3);
    client().cancel();
    QElapsedTimer elapsed;
    elapsed.start();
    const auto cancelled = QCoro::waitFor(std::move(pending));
    QVERIFY(elapsed.elapsed() < 1500);
    QVERIFY(cancelled.error);
    QVERIFY(!cancelled.error->statusCode);
    QVERIFY(cancelled.error->toString().startsWith(QStringLiteral("\nstatus code :null  message :")));
}

// A 200 reply with missing or null data counts as success with no pictures. A non-200 status
// becomes an ApiRequestError carrying the body. A malformed 200 reply is a failure without an
// ApiRequestError.
void TestOpenAIClient::imageReplies_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("pictures"); // -1: no response
    QTest::addColumn<int>("errorStatus"); // an ApiRequestError with this status; 0: none

    QTest::newRow("200 without data") << 200 << QByteArray("{\"created\":1700000000}") << 0 << 0;
    QTest::newRow("200 with data null") << 200 << QByteArray("{\"created\":null,\"data\":null}") << 0 << 0;
    QTest::newRow("200 with two pictures")
        << 200 << QByteArray("{\"data\":[{\"url\":\"http://127.0.0.1/a.png\"},{\"b64_json\":\"iVBO\"}]}") << 2 << 0;
    QTest::newRow("201 is not a success") << 201 << QByteArray("{\"data\":[]}") << -1 << 201;
    QTest::newRow("200 not a JSON object") << 200 << QByteArray("[1,2]") << -1 << 0;
    QTest::newRow("200 not JSON") << 200 << QByteArray("<html>") << -1 << 0;
    QTest::newRow("200 unreadable picture") << 200 << QByteArray("{\"data\":[{\"url\":7}]}") << -1 << 0;
}

void TestOpenAIClient::imageReplies()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, pictures);
    QFETCH(int, errorStatus);

    StubServer stub(status, body);
    // The image request then goes to the stub, which gives the same fixed reply to every request.
    settings().providerBaseUrl = stub.baseUrl();
    const auto result = QCoro::waitFor(client().createImage(imageRequest()));
    if (pictures >= 0) {
        QVERIFY2(result.ok(), qPrintable(result.errorText()));
        QCOMPARE(int(result.value->data.size()), pictures);
        return;
    }
    QVERIFY(!result.ok());
    if (errorStatus != 0) {
        QVERIFY(result.error);
        QCOMPARE(result.error->statusCode, std::optional<int>(errorStatus));
        // The error message is the raw reply body, unchanged.
        QCOMPARE(result.error->message, QString::fromUtf8(body));
    } else {
        // A failure that is not an HTTP status error leaves error empty and puts its description
        // in failure.
        QVERIFY(!result.error); // not an HTTP failure: passed on as it is
        QVERIFY(!result.failure.isEmpty());
    }
}

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestOpenAIClient)
#include "test_openaiclient.moc"
