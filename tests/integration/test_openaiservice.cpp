// Chat-completion windows against the dev backend's chat proxy and fake provider: streamed answers, the context a
// request carries, refusals and transport failures on the user's message, retries, time-outs, cancels, image
// answers and an archive while an answer streams.
#include "appcoreservice.h"
#include "backend/credentialstore.h"
#include "backend/parsehttpclient.h"
#include "chat/conversationstore.h"
#include "chat/gptsingleaicontroller.h"
#include "chathistoryservice.h"
#include "i18n/apptranslations.h"
#include "locator.h"
#include "notificationservice.h"
#include "openai/openaiclient.h"
#include "openaiservice.h"
#include "settings.h"
#include "storage/storagebox.h"
#include "support/devcontrol.h"
#include "support/jsoncompare.h"
#include "support/parsetestenv.h"
#include "support/testenv.h"
#include "support/testhelpers.h"
#include "time/timesource.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

using namespace talvora;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

namespace {

const QString Answer = QStringLiteral("## Hi ✅\n\nCafé — 日本語 and `code`\n\n```python\nprint(\"x\")\n```\n");

Json providerKnobs(const Json &knobs)
{
    return test::devControl(QStringLiteral("POST"), QStringLiteral("/provider"), knobs);
}

Json recordedRequests() { return test::devControl(QStringLiteral("GET"), QStringLiteral("/provider/requests")); }

int providerCount(const char *endpoint)
{
    const Json counts = recordedRequests()["counts"]["provider"];
    return counts.contains(endpoint) ? counts[endpoint].get<int>() : -1;
}

Json user(const std::string &content, const char *hide = "false")
{
    return Json{{"role", "user"}, {"content", content}, {"hide", hide}};
}
Json assistant(const std::string &content) { return Json{{"role", "assistant"}, {"content", content}}; }
Json failed(const std::string &content, const std::string &errMsg)
{
    return Json{{"role", "user"}, {"content", content}, {"msgState", "error"}, {"errMsg", errMsg}};
}

Conversation conversationOf(const Json &messages)
{
    Conversation conversation;
    for (const Json &message : messages)
        conversation.push_back(*ChatMessage::fromJson(message));
    return conversation;
}

} // namespace

class TestOpenAIService : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void streamedAnswerLandsWhole();
    void contextOfARequest_data();
    void contextOfARequest();
    void failuresMarkTheUserMessage_data();
    void failuresMarkTheUserMessage();
    void silentStreamEndsKeepingItsText();
    void sevenStreamsAtOnceAllComplete();
    void cancelBeforeTheReply();
    void cancelWhileStreamingKeepsTheText();
    void cancelStopsOnlyTheLatestRequest();
    void imageRequestAnswersWithAPicture();
    void archiveWhileStreaming();

private:
    // A window's controller for a configuration made from `row`.
    std::unique_ptr<GPTSingleAIController> window(const Json &row = Json::object())
    {
        ConfigConversion converted = AIControllerConfig::fromJson(row);
        if (!converted)
            qFatal("bad configuration row: %s", qPrintable(converted.error));
        return std::make_unique<GPTSingleAIController>(converted.config);
    }

    // The service of a sign-in, its client built for the time source installed now.
    OpenAIService &startService()
    {
        ServiceLocator::instance().remove<OpenAIService>();
        return *ServiceLocator::instance().put(std::make_unique<OpenAIService>());
    }

    OpenAIService &service() { return *ServiceLocator::instance().find<OpenAIService>(); }

    bool waitIdle(int ms = 20000)
    {
        return QTest::qWaitFor([this] { return service().activeRequests() == 0; }, ms);
    }


    Settings m_settings;
    QTemporaryDir m_dataDir;
    AppCoreService *m_core = nullptr;
};

void TestOpenAIService::initTestCase()
{
    QVERIFY(test::backendSettings(&m_settings));
    qputenv("TALVORA_BOX_DIR", m_dataDir.filePath(QStringLiteral("boxes")).toUtf8());
    Translator::instance().setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    auto &locator = ServiceLocator::instance();
    locator.put(std::make_unique<Settings>(m_settings));
    locator.put(std::make_unique<NotificationService>());

    // A fresh user, signed in through the backend client the service asks for the session token.
    ParseSettings parseSettings;
    QVERIFY(test::backendParseSettings(&parseSettings, m_dataDir.path()));
    auto *parse = static_cast<ParseHttpClient *>(
        locator.put<ParseClient>(std::make_unique<ParseHttpClient>(std::make_shared<MemoryCredentialStore>())));
    QVERIFY(QCoro::waitFor(parse->initialize(parseSettings)));
    const QString email = test::uniqueEmail(QStringLiteral("svc"));
    const ParseResponse signUp =
        QCoro::waitFor(parse->signUp(email, test::freshPassword(), email, Json{{"inviteCode", ""}}));
    QVERIFY2(signUp.success, qPrintable(signUp.error.toString()));
    QVERIFY(parse->currentUser() && !parse->currentUser()->sessionToken.isEmpty());

    m_core = locator.put(std::make_unique<AppCoreService>());
    QVERIFY(QCoro::waitFor(m_core->initUserBox(parse->currentUser()->objectId)));
    locator.put(std::make_unique<ChatHistoryService>())->init();
}

void TestOpenAIService::init()
{
    QVERIFY(test::resetDevKnobs());
    setTimeSource(nullptr);
    *ServiceLocator::instance().find<Settings>() = m_settings;
    startService();
}

void TestOpenAIService::cleanup()
{
    waitIdle(5000);
    setTimeSource(nullptr);
    test::resetDevKnobs();
}

void TestOpenAIService::cleanupTestCase()
{
    ServiceLocator::instance().clear();
    qunsetenv("TALVORA_BOX_DIR");
}

void TestOpenAIService::streamedAnswerLandsWhole()
{
    QVERIFY(!providerKnobs(Json{{"answer", Answer.toStdString()}, {"pieces", 9}, {"chunkDelayMs", 5}}).is_null());
    auto controller = window();
    controller->setInput(QStringLiteral("Hello there"));
    controller->send();
    QCOMPARE(service().activeRequests(), 1);
    QVERIFY(waitIdle());

    const Json expected = Json::array({user("Hello there"), assistant(Answer.toStdString())});
    JSON_COMPARE(controller->conversation().toJson(), expected);
    JSON_COMPARE(test::storedConversation(*m_core->userBox(), controller->configUniqueKey()), expected);
    // What reaches the file is the same value.
    QVERIFY(QCoro::waitFor(m_core->userBox()->flushAsync()));
    JSON_COMPARE(test::storedConversation(*m_core->userBox(), controller->configUniqueKey()), expected);
}

// The context of a request from the conversation [P (the prompt), U1, A1] and the new message U2, by the count and
// the first-message rule; the hidden prompt "HP:" goes in front of the newest message only, and display-only keys
// never leave the program.
void TestOpenAIService::contextOfARequest_data()
{
    QTest::addColumn<Json>("before");           // the conversation before U2 is sent
    QTest::addColumn<qint64>("count");          // defaultSendMessageCount
    QTest::addColumn<bool>("includeFirst");     // incloudFirstMessage
    QTest::addColumn<QStringList>("sent");      // the contents sent, oldest first

    const Json p = user("P", "true");
    const Json pu1a1 = Json::array({p, user("U1"), assistant("A1")});
    const QString u2 = QStringLiteral("HP:U2");
    QTest::newRow("count 0, first kept") << pu1a1 << qint64(0) << true << QStringList{"P", "U1", "A1", u2};
    QTest::newRow("count 0, first dropped") << pu1a1 << qint64(0) << false << QStringList{"U1", "A1", u2};
    QTest::newRow("count 2, first kept") << pu1a1 << qint64(2) << true << QStringList{"P", "A1", u2};
    QTest::newRow("count 2, first dropped") << pu1a1 << qint64(2) << false << QStringList{"A1", u2};
    QTest::newRow("count 4, first dropped") << pu1a1 << qint64(4) << false << QStringList{"U1", "A1", u2};
    QTest::newRow("count 4, first kept") << pu1a1 << qint64(4) << true << QStringList{"P", "U1", "A1", u2};
    QTest::newRow("count -1 sends all") << pu1a1 << qint64(-1) << true << QStringList{"P", "U1", "A1", u2};
    QTest::newRow("a single message, first dropped") << Json::array() << qint64(0) << false << QStringList{u2};
    QTest::newRow("an earlier failed exchange left out")
        << Json::array({p, failed("U0", "Network Error."), user("U1"), assistant("A1")}) << qint64(0) << true
        << QStringList{"P", "U1", "A1", u2};
    QTest::newRow("translation panel: count 1, first dropped") << pu1a1 << qint64(1) << false << QStringList{u2};
}

void TestOpenAIService::contextOfARequest()
{
    QFETCH(Json, before);
    QFETCH(qint64, count);
    QFETCH(bool, includeFirst);
    QFETCH(QStringList, sent);

    QVERIFY(!providerKnobs(Json{{"pieces", 2}, {"chunkDelayMs", 1}}).is_null());
    auto controller = window(Json{{"defaultSendMessageCount", count}, {"incloudFirstMessage", includeFirst},
                                  {"hidePrompt", "HP:"}});
    controller->messageList().resetTo(conversationOf(before));
    controller->setInput(QStringLiteral("U2"));
    controller->send();
    QVERIFY(waitIdle());

    const Json requests = recordedRequests()["requests"];
    QCOMPARE(requests.size(), size_t(1));
    const Json messages = requests.back()["body"]["messages"];
    QStringList contents;
    for (const Json &message : messages) {
        QVERIFY2(message.size() == 2 && message.contains("role") && message.contains("content"), message.dump().c_str());
        contents << QString::fromStdString(message["content"]);
    }
    QCOMPARE(contents, sent);
    JSON_COMPARE(messages.back()["role"], Json("user"));
    // The conversation keeps the message as typed, now answered.
    const Json conversation = controller->conversation().toJson();
    JSON_COMPARE(conversation[conversation.size() - 2], user("U2"));
    JSON_COMPARE(conversation.back()["role"], Json("assistant"));
    QVERIFY(!conversation.back()["content"].get<std::string>().empty());
}

// A refusal marks the user's message with the server's text, an HTTP failure (no connection, an error status after
// the retries, a time-out before the reply) with "Network Error."; the reply placeholder goes.
void TestOpenAIService::failuresMarkTheUserMessage_data()
{
    QTest::addColumn<Json>("knobs");
    QTest::addColumn<bool>("noProxy");      // the proxy address has no listener
    QTest::addColumn<double>("speed");      // how much faster time runs
    QTest::addColumn<QString>("errMsg");
    QTest::addColumn<int>("attempts");      // as the provider counted them; -1: not counted
    QTest::addColumn<QList<int>>("waits");  // the retry waits of 5 and 10 s asked for (20 s is also a limit)

    const QString network = QStringLiteral("Network Error.");
    QTest::newRow("refusal (code 141)") << Json{{"refuse", "Top up first."}} << false << 1.0
                                        << QStringLiteral("Top up first.") << 0 << QList<int>{};
    QTest::newRow("no connection") << Json::object() << true << 100.0 << network << -1 << QList<int>{5000, 10000};
    QTest::newRow("502 retried, then failing") << Json{{"status", 502}} << false << 100.0 << network << 4
                                               << QList<int>{5000, 10000};
    QTest::newRow("500 failing at once") << Json{{"status", 500}} << false << 100.0 << network << 1 << QList<int>{};
    // Time runs 50 times faster: the 20 s receive limit is 400 ms; 75 s of silence after the headers.
    QTest::newRow("first body byte after the receive limit")
        << Json{{"firstByteDelayMs", 1500}, {"pieces", 2}} << false << 50.0 << network << 4
        << QList<int>{5000, 10000};
    // Replies that bring no text at all are failures too.
    QTest::newRow("200 of HTML") << Json{{"rawBody", "<html><body><h1>502 Bad Gateway</h1></body></html>"}} << false
                                 << 1.0 << network << 1 << QList<int>{};
    QTest::newRow("empty stream") << Json{{"answer", ""}} << false << 1.0 << network << 1 << QList<int>{};
    // 60 s of silence after the role event: 1.2 s.
    QTest::newRow("silent before any text") << Json{{"stallAfterChunks", 1}} << false << 50.0 << network << 1
                                            << QList<int>{};
}

void TestOpenAIService::failuresMarkTheUserMessage()
{
    QFETCH(Json, knobs);
    QFETCH(bool, noProxy);
    QFETCH(double, speed);
    QFETCH(QString, errMsg);
    QFETCH(int, attempts);
    QFETCH(QList<int>, waits);

    QVERIFY(!providerKnobs(knobs).is_null());
    if (noProxy)
        ServiceLocator::instance().find<Settings>()->proxyUrl =
            QStringLiteral("http://127.0.0.1:%1/").arg(test::closedLoopbackPort());
    std::shared_ptr<AcceleratedTimeSource> clock;
    if (speed != 1.0) {
        clock = std::make_shared<AcceleratedTimeSource>(speed);
        setTimeSource(clock);
    }
    startService();

    auto controller = window(Json{{"prompt", "P"}, {"hideFirstPrompt", true}});
    controller->setInput(QStringLiteral("Hi"));
    controller->send();
    QVERIFY(waitIdle(15000));
    const Json expected = Json::array({user("P", "true"), failed("Hi", errMsg.toStdString())});
    JSON_COMPARE(controller->conversation().toJson(), expected);
    JSON_COMPARE(test::storedConversation(*m_core->userBox(), controller->configUniqueKey()), expected);
    if (attempts >= 0)
        QCOMPARE(providerCount("chat"), attempts);
    if (clock) {
        QList<int> retryWaits;
        for (const auto wait : clock->requestedWaits()) {
            if (wait == 5s || wait == 10s)
                retryWaits << int(wait.count());
        }
        QCOMPARE(retryWaits, waits);
    }

    // The next message is sent without the failed one.
    QVERIFY(test::resetDevKnobs());
    ServiceLocator::instance().find<Settings>()->proxyUrl = m_settings.proxyUrl;
    controller->setInput(QStringLiteral("Again"));
    controller->send();
    QVERIFY(waitIdle(15000));
    const Json sent = recordedRequests()["requests"].back()["body"]["messages"];
    JSON_COMPARE(sent, Json::array({Json{{"role", "user"}, {"content", "P"}}, Json{{"role", "user"}, {"content", "Again"}}}));
}

// A stream that stops sending after its first pieces ends after 60 s of silence like a broken one: the text that had
// come stays as the answer, unmarked.
void TestOpenAIService::silentStreamEndsKeepingItsText()
{
    QVERIFY(!providerKnobs(Json{{"answer", Answer.toStdString()}, {"pieces", 10}, {"chunkDelayMs", 5},
                                {"stallAfterChunks", 3}})
                 .is_null());
    auto clock = std::make_shared<AcceleratedTimeSource>(50.0); // 60 s take 1.2 s
    setTimeSource(clock);
    startService();
    auto controller = window();
    controller->setInput(QStringLiteral("Hi"));
    controller->send();
    QVERIFY(waitIdle(15000));

    const QString kept = controller->lastMessageContent();
    QVERIFY2(!kept.isEmpty() && Answer.startsWith(kept) && kept != Answer, qPrintable(kept));
    JSON_COMPARE(controller->conversation().toJson(), Json::array({user("Hi"), assistant(kept.toStdString())}));
    QVERIFY(std::find(clock->requestedWaits().begin(), clock->requestedWaits().end(), 60s) !=
            clock->requestedWaits().end());
}

// Seven windows answer at once, one more than the connections Qt Network opens to one host: the seventh waits for a
// free connection, and that wait is no connect time-out (which would have failed it or sent it again).
void TestOpenAIService::sevenStreamsAtOnceAllComplete()
{
    QVERIFY(!providerKnobs(Json{{"answer", Answer.toStdString()}, {"pieces", 20}, {"chunkDelayMs", 60}}).is_null());
    auto clock = std::make_shared<AcceleratedTimeSource>(10.0); // 6 s to connect: 0.6 s; an answer: 1.3 s
    setTimeSource(clock);
    startService();
    std::vector<std::unique_ptr<GPTSingleAIController>> windows;
    for (int i = 0; i < 7; ++i) {
        windows.push_back(window());
        windows.back()->setInput(QStringLiteral("Question %1").arg(i));
        windows.back()->send();
    }
    QCOMPARE(service().activeRequests(), 7);
    QVERIFY(waitIdle(20000));
    for (int i = 0; i < 7; ++i) {
        JSON_COMPARE(windows[i]->conversation().toJson(),
                     Json::array({user(QStringLiteral("Question %1").arg(i).toStdString()),
                                  assistant(Answer.toStdString())}));
    }
    JSON_COMPARE(recordedRequests()["counts"]["proxy"]["received"], Json(7));
    // None failed and waited to be sent again.
    QVERIFY(std::find(clock->requestedWaits().begin(), clock->requestedWaits().end(), 5s) ==
            clock->requestedWaits().end());
}

void TestOpenAIService::cancelBeforeTheReply()
{
    QVERIFY(!providerKnobs(Json{{"headerDelayMs", 3000}}).is_null());
    auto controller = window();
    controller->setInput(QStringLiteral("Hi"));
    controller->send();
    QTRY_COMPARE(providerCount("chat"), 1); // the provider holds the headers back
    QElapsedTimer elapsed;
    elapsed.start();
    service().cancelRequest();
    QVERIFY(waitIdle(2000));
    QVERIFY(elapsed.elapsed() < 1500);
    JSON_COMPARE(controller->conversation().toJson(), Json::array({failed("Hi", "Network Error.")}));
}

void TestOpenAIService::cancelWhileStreamingKeepsTheText()
{
    QVERIFY(!providerKnobs(Json{{"answer", Answer.toStdString()}, {"pieces", 40}, {"chunkDelayMs", 100}}).is_null());
    auto controller = window();
    controller->setInput(QStringLiteral("Hi"));
    controller->send();
    QTRY_VERIFY(!controller->lastMessageContent().isEmpty());
    service().cancelRequest();
    QVERIFY(waitIdle(3000));
    const Json conversation = controller->conversation().toJson();
    QCOMPARE(conversation.size(), size_t(2));
    JSON_COMPARE(conversation[0], user("Hi"));
    const QString kept = controller->lastMessageContent();
    QVERIFY(!kept.isEmpty());
    QVERIFY2(Answer.startsWith(kept) && kept != Answer, qPrintable(kept));
    JSON_COMPARE(conversation[1], assistant(kept.toStdString())); // no mark
}

// "Cancel" stops the request started last, whichever window started it; the other answer completes.
void TestOpenAIService::cancelStopsOnlyTheLatestRequest()
{
    QVERIFY(!providerKnobs(Json{{"answer", Answer.toStdString()}, {"pieces", 12}, {"chunkDelayMs", 40}}).is_null());
    auto first = window();
    auto second = window();
    first->setInput(QStringLiteral("one"));
    first->send();
    second->setInput(QStringLiteral("two"));
    second->send();
    QTRY_VERIFY(!first->lastMessageContent().isEmpty() && !second->lastMessageContent().isEmpty());
    service().cancelRequest();
    QVERIFY(waitIdle());
    JSON_COMPARE(first->conversation().toJson(), Json::array({user("one"), assistant(Answer.toStdString())}));
    QCOMPARE(second->conversation().size(), 2);
    QVERIFY(second->lastMessageContent() != Answer);
    QVERIFY(Answer.startsWith(second->lastMessageContent()));
}

void TestOpenAIService::imageRequestAnswersWithAPicture()
{
    auto controller = window(Json{{"genImage", true}});
    controller->setInput(QStringLiteral("a red fox in the snow"));
    controller->send();
    QVERIFY(waitIdle());
    const Json conversation = controller->conversation().toJson();
    QCOMPARE(conversation.size(), size_t(2));
    const QString answer = controller->lastMessageContent();
    QVERIFY2(answer.startsWith(QStringLiteral("![avatar](http://127.0.0.1")) && answer.endsWith(QLatin1Char(')')) &&
                 answer.contains(QStringLiteral("/dev/images/")),
             qPrintable(answer));
    const Json sent = recordedRequests()["requests"].back();
    JSON_COMPARE(sent["endpoint"], Json("images"));
    JSON_COMPARE(sent["body"]["prompt"], Json("a red fox in the snow"));
    QCOMPARE(providerCount("chat"), 0);
}

// "New Chat" while an answer streams: the archived conversation keeps what had come, the rest of the answer is
// dropped, and the new conversation (seeded with the prompt again) is untouched, in memory and stored.
void TestOpenAIService::archiveWhileStreaming()
{
    QVERIFY(!providerKnobs(Json{{"answer", Answer.toStdString()}, {"pieces", 30}, {"chunkDelayMs", 40}}).is_null());
    auto controller = window(Json{{"prompt", "P"}});
    controller->setInput(QStringLiteral("Hi"));
    controller->send();
    QTRY_VERIFY(!controller->lastMessageContent().isEmpty());
    controller->archiveConversation();
    const Json archived = conversationsToJson(controller->history()->conversations());
    const Json fresh = Json::array({user("P")});
    JSON_COMPARE(controller->messages()->toJson(), fresh); // the view's next read seeds the prompt

    QVERIFY(waitIdle());
    JSON_COMPARE(controller->conversation().toJson(), fresh);
    JSON_COMPARE(conversationsToJson(controller->history()->conversations()), archived);
    QCOMPARE(archived[0].size(), size_t(3));
    QVERIFY(archived[0][2]["content"].get<std::string>() != Answer.toStdString());
    controller->messageList().append(ChatMessage::assistant(QStringLiteral("x"))); // one more change is stored
    JSON_COMPARE(test::storedConversation(*m_core->userBox(), controller->configUniqueKey()), Json::array({user("P"), assistant("x")}));
}

QTEST_GUILESS_MAIN(TestOpenAIService)
#include "test_openaiservice.moc"
