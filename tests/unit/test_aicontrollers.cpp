// The chat-completion and drawing controllers with OpenAIService over a scripted client: the prompt a new
// conversation starts with, what a send appends and which request it starts, the failure marks, the request settings
// and how streamed pieces, answers and failures find the messages of their own exchange.
#include "appcoreservice.h"
#include "chat/conversationstore.h"
#include "chat/gptsingleaicontroller.h"
#include "chat/mjsingleaicontroller.h"
#include "chathistoryservice.h"
#include "i18n/apptranslations.h"
#include "locator.h"
#include "notificationservice.h"
#include "openaiservice.h"
#include "storage/storagebox.h"
#include "support/testhelpers.h"
#include "support/jsoncompare.h"
#include "time/timesource.h"

#include <QCoro/QCoroTask>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace talvora;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using openai::ChatCompletionChunk;
using openai::StreamError;

namespace {

// The time the tests' clock starts at; seeding and sends stamp the configuration with the clock's
// time.
constexpr qint64 startMicros = 1'700'000'000'000'000;

// The client as a script: every request is recorded, chat streams are driven by the test, image requests answer
// after `imageDelay` of the (manual) time source.
class ScriptedApi : public OpenAIApi {
public:
    // One recorded chat call, with the stream handed to the caller so the test can later emit its
    // chunk, error, closed and finished signals.
    struct Chat {
        openai::ChatCompletionRequest request;
        QString sessionToken;
        std::shared_ptr<openai::ChatCompletionStream> stream;
    };

    // A new stream per call, held both by the caller and by chats, so the test can still drive it
    // after the controller is gone.
    std::shared_ptr<openai::ChatCompletionStream> onChatCompletionSSE(const openai::ChatCompletionRequest &request,
                                                                      const QString &sessionToken) override
    {
        chats.push_back({request, sessionToken, std::make_shared<openai::ChatCompletionStream>()});
        return chats.back().stream;
    }

    // Delay and answer are copied before suspending, so changing the members afterwards does not
    // affect a request already started. The sleep uses the time source, so with a manual clock the
    // answer comes only when the test advances it.
    QCoro::Task<openai::ApiResult<openai::ImageGenerationResponse>> createImage(
        openai::ImageGenerationRequest request) override
    {
        images.push_back(request);
        const auto delay = imageDelay;
        auto answer = imageAnswer;
        if (delay > 0ms)
            co_await timeSource().sleep(delay);
        co_return answer;
    }

    // Only counts, so the test can see the service forwarded a cancel.
    void cancel() override { ++cancels; }

    std::vector<Chat> chats;
    std::vector<openai::ImageGenerationRequest> images;
    int cancels = 0;
    std::chrono::milliseconds imageDelay{0};
    openai::ApiResult<openai::ImageGenerationResponse> imageAnswer;
};

// Counts the drawing requests a drawing window starts.
class CountingDrawings : public DrawingRequests {
public:
    // Records the last message's content at the moment the request is made.
    void sendDcMsg(DrawingConversation &conversation) override { prompts << conversation.lastMessageContent(); }
    // Records "taskId type imageNumber", e.g. "task1 u 3".
    void imageOpt(const QString &taskId, const QString &type, int imageNumber, DrawingConversation &) override
    {
        options << QStringLiteral("%1 %2 %3").arg(taskId, type).arg(imageNumber);
    }
    QStringList prompts;
    QStringList options;
};

// One choice per element, indexed from 0: nullopt gives a choice without a delta, an empty QString
// a delta with empty content (the role chunk), and an empty vector a chunk without choices.
ChatCompletionChunk chunk(std::vector<std::optional<QString>> choiceContents)
{
    ChatCompletionChunk c;
    c.id = QStringLiteral("chatcmpl-1");
    c.object = QStringLiteral("chat.completion.chunk");
    c.created = 1700000000;
    qint64 index = 0;
    for (const auto &content : choiceContents) {
        openai::ChunkChoice choice;
        choice.index = index++;
        if (content)
            choice.delta = openai::ChatDelta{QString(), *content};
        c.choices.push_back(choice);
    }
    return c;
}

// A chunk with a single choice carrying the text.
ChatCompletionChunk piece(const QString &text) { return chunk({text}); }

// HTTP errors also get a connection failure kind; other kinds leave httpKind as default.
StreamError streamError(StreamError::Kind kind, const QString &text = {})
{
    StreamError error;
    error.kind = kind;
    error.text = text;
    if (kind == StreamError::Kind::http)
        error.httpKind = openai::HttpErrorKind::connection;
    return error;
}

// The conversation as JSON, for comparisons.
Json conversationJson(const BaseAIController &controller) { return controller.conversation().toJson(); }

// hide is written as the strings "true" or "false", as the conversation JSON stores it.
Json user(const std::string &content, const char *hide = "false")
{
    return Json{{"role", "user"}, {"content", content}, {"hide", hide}};
}
Json assistant(const std::string &content) { return Json{{"role", "assistant"}, {"content", content}}; }
// A message marked failed, with the text the mark shows in errMsg.
Json failed(const char *role, const std::string &content, const std::string &errMsg)
{
    return Json{{"role", role}, {"content", content}, {"msgState", "error"}, {"errMsg", errMsg}};
}

} // namespace

class AIControllersTest : public QObject {
    Q_OBJECT

private:
    // Services are owned by the ServiceLocator; these raw pointers are valid only between init and
    // cleanup.
    std::unique_ptr<QTemporaryDir> dir;
    std::shared_ptr<ManualTimeSource> clock;
    AppCoreService *core = nullptr;
    ChatHistoryService *chatHistory = nullptr;
    ScriptedApi *api = nullptr;
    OpenAIService *service = nullptr;
    CountingDrawings *drawings = nullptr;

    // Returns a null config if the row fails to convert; the rows used here are valid.
    std::shared_ptr<AIControllerConfig> config(const Json &row)
    {
        ConfigConversion converted = AIControllerConfig::fromJson(row);
        return converted.config;
    }

    // The default empty row gives a chatGPT configuration without a prompt.
    std::unique_ptr<GPTSingleAIController> chat(const Json &row = Json::object())
    {
        return std::make_unique<GPTSingleAIController>(config(row));
    }


private Q_SLOTS:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        // The storage directory is set before AppCoreService opens the user box, so each test
        // stores into its own temporary directory.
        qputenv("TALVORA_BOX_DIR", dir->path().toUtf8());
        clock = std::make_shared<ManualTimeSource>(
            std::chrono::system_clock::time_point{std::chrono::microseconds{startMicros}});
        setTimeSource(clock);
        Translator::instance().setLocale(QLocale(QLocale::English, QLocale::UnitedStates));

        auto &locator = ServiceLocator::instance();
        locator.put(std::make_unique<NotificationService>());
        core = locator.put(std::make_unique<AppCoreService>());
        // The user box must be open before the history service and controllers store
        // conversations.
        QVERIFY(QCoro::waitFor(core->initUserBox(QStringLiteral("userA"))));
        chatHistory = locator.put(std::make_unique<ChatHistoryService>());
        chatHistory->init();
        auto scripted = std::make_unique<ScriptedApi>();
        // The raw pointer is taken before ownership moves into the service, so the test can still
        // script and inspect the client.
        api = scripted.get();
        // The lambda supplies the session token that each chat request carries, checked as "r:s".
        service = locator.put(std::make_unique<OpenAIService>(std::move(scripted), [] { return QStringLiteral("r:s"); }));
        // put returns the registered interface pointer; it is cast back to the concrete type
        // created here.
        drawings = static_cast<CountingDrawings *>(locator.put<DrawingRequests>(std::make_unique<CountingDrawings>()));
    }

    void cleanup()
    {
        // Services are released first, then the clock, and the directory they wrote to is removed
        // last.
        ServiceLocator::instance().clear();
        setTimeSource(nullptr);
        dir.reset();
        qunsetenv("TALVORA_BOX_DIR");
    }

    // The first read of an empty conversation adds the prompt as a user message, sends nothing and stamps the
    // configuration; an archive empties the conversation and the next read seeds it again.
    void promptSeedsAnEmptyConversation_data()
    {
        QTest::addColumn<QString>("serviceType");
        QTest::addColumn<bool>("hideFirstPrompt");
        QTest::addColumn<Json>("expected");

        // hideFirstPrompt decides whether the seeded prompt is stored as hidden.
        QTest::newRow("chat, hidden prompt") << QStringLiteral("chatGPT") << true << user("You translate.", "true");
        QTest::newRow("chat, shown prompt") << QStringLiteral("chatGPT") << false << user("You translate.", "false");
        // A drawing conversation's seeded message has no hide key.
        QTest::newRow("drawing: no hide key") << QStringLiteral("midJourney") << true
                                              << Json{{"role", "user"}, {"content", "You translate."}};
    }

    void promptSeedsAnEmptyConversation()
    {
        QFETCH(QString, serviceType);
        QFETCH(bool, hideFirstPrompt);
        QFETCH(Json, expected);

        // The stored time 5 must be overwritten by seeding, and genImage true must still start
        // nothing.
        const Json row{{"serviceType", serviceType.toStdString()},
                       {"prompt", "You translate."},
                       {"hideFirstPrompt", hideFirstPrompt},
                       {"genImage", true},
                       {"lastMessageTime", 5}};
        auto cfg = config(row);
        std::unique_ptr<BaseAIController> controller;
        if (serviceType == QLatin1String("midJourney"))
            controller = std::make_unique<MJSingleAIController>(cfg);
        else
            controller = std::make_unique<GPTSingleAIController>(cfg);

        // The recorder's first read seeded it at construction.
        JSON_COMPARE(conversationJson(*controller), Json::array({expected}));
        QCOMPARE(cfg->lastMessageTime, startMicros);
        QVERIFY(api->chats.empty() && api->images.empty() && drawings->prompts.isEmpty());
        QVERIFY(controller->isRecording());

        // Without input set, this send goes to the recording rather than to a request; afterwards
        // the archive moves the seeded conversation to history.
        controller->send(); // with the input text: recorded from here on
        controller->archiveConversation();
        QCOMPARE(controller->history()->size(), 1);
        QCOMPARE(controller->conversation().size(), 0);
        // conversation() stays empty after the archive, while reading messages() seeds the prompt
        // again.
        JSON_COMPARE(controller->messages()->toJson(), Json::array({expected}));
    }

    void noPromptLeavesTheConversationEmpty()
    {
        // Without a prompt nothing is seeded, so the stored time 5 is not restamped.
        auto controller = chat(Json{{"lastMessageTime", 5}});
        QCOMPARE(controller->messages()->size(), 0);
        QCOMPARE(controller->config()->lastMessageTime, qint64(5));
        JSON_COMPARE(test::storedConversation(*core->userBox(), controller->configUniqueKey()), Json::array()); // the entry exists, empty
    }

    // A send without content appends the input text and starts exactly one request of the window's kind.
    void sendStartsOneRequest_data()
    {
        QTest::addColumn<QString>("serviceType");
        QTest::addColumn<bool>("genImage");
        QTest::addColumn<int>("chats");
        QTest::addColumn<int>("images");
        QTest::addColumn<int>("drawings");
        QTest::addColumn<Json>("appended");

        const Json chatMessage = user("a fox");
        const Json drawingMessage{{"role", "user"}, {"content", "a fox"}};
        // Rows: genImage on a chat window starts an image request instead of a chat; an unknown
        // service type behaves as chat; a drawing window needs genImage, otherwise the message is
        // only recorded.
        QTest::newRow("chat") << QStringLiteral("chatGPT") << false << 1 << 0 << 0 << chatMessage;
        QTest::newRow("chat with genImage") << QStringLiteral("chatGPT") << true << 0 << 1 << 0 << chatMessage;
        QTest::newRow("unknown service type") << QStringLiteral("other") << false << 1 << 0 << 0 << chatMessage;
        QTest::newRow("drawing") << QStringLiteral("midJourney") << true << 0 << 0 << 1 << drawingMessage;
        QTest::newRow("drawing without genImage records only")
            << QStringLiteral("midJourney") << false << 0 << 0 << 0 << drawingMessage;
    }

    void sendStartsOneRequest()
    {
        QFETCH(QString, serviceType);
        QFETCH(bool, genImage);
        QFETCH(int, chats);
        QFETCH(int, images);
        QFETCH(int, drawings);
        QFETCH(Json, appended);

        auto cfg = config(Json{{"serviceType", serviceType.toStdString()}, {"genImage", genImage}});
        std::unique_ptr<BaseAIController> controller;
        if (serviceType == QLatin1String("midJourney"))
            controller = std::make_unique<MJSingleAIController>(cfg);
        else
            controller = std::make_unique<GPTSingleAIController>(cfg);
        controller->setInput(QStringLiteral("a fox"));
        // Advancing before the send shows that a send stamps lastMessageTime with the current
        // time, start plus 1,000,000 µs.
        clock->advance(1s);
        controller->send();

        QCOMPARE(int(api->chats.size()), chats);
        QCOMPARE(int(api->images.size()), images);
        QCOMPARE(this->drawings->prompts.size(), drawings);
        QCOMPARE(controller->input(), QStringLiteral("a fox")); // the input box clears it, not send
        QCOMPARE(cfg->lastMessageTime, startMicros + 1'000'000);
        // The user message is first both in memory and in storage.
        JSON_COMPARE(conversationJson(*controller).front(), appended);
        JSON_COMPARE(test::storedConversation(*core->userBox(), cfg->uniqueKey()).front(), appended);
        if (chats == 1) {
            JSON_COMPARE(conversationJson(*controller).back(), assistant("")); // the reply placeholder
            // The token comes from the lambda passed to OpenAIService.
            QCOMPARE(api->chats.front().sessionToken, QStringLiteral("r:s"));
        }
        if (drawings == 1)
            QCOMPARE(this->drawings->prompts.front(), QStringLiteral("a fox"));
    }

    void failureMarks_data()
    {
        QTest::addColumn<bool>("drawing");
        QTest::addColumn<Json>("before");
        QTest::addColumn<Json>("after");

        const Json hiddenPrompt = user("P", "true");
        // A chat failure removes the trailing reply placeholder and marks the user message before
        // it; with fewer than two messages nothing changes.
        QTest::newRow("exchange: placeholder removed, user message marked")
            << false << Json::array({hiddenPrompt, assistant("Part")})
            << Json::array({failed("user", "P", "Network Error.")});
        QTest::newRow("exchange: fewer than two messages") << false << Json::array({user("A")})
                                                           << Json::array({user("A")});
        QTest::newRow("exchange: empty") << false << Json::array() << Json::array();
        // A drawing failure marks the last message whatever its role.
        QTest::newRow("drawing: the last message marked")
            << true << Json::array({user("A"), assistant("B")})
            << Json::array({user("A"), failed("assistant", "B", "Network Error.")});
        QTest::newRow("drawing: empty") << true << Json::array() << Json::array();
    }

    void failureMarks()
    {
        QFETCH(bool, drawing);
        QFETCH(Json, before);
        QFETCH(Json, after);

        auto cfg = config(Json{{"serviceType", drawing ? "midJourney" : "chatGPT"}});
        std::unique_ptr<BaseAIController> controller;
        if (drawing)
            controller = std::make_unique<MJSingleAIController>(cfg);
        else
            controller = std::make_unique<GPTSingleAIController>(cfg);
        Conversation messages;
        for (const Json &message : before)
            messages.push_back(*ChatMessage::fromJson(message));
        // Replaces the conversation directly, sending nothing, so only the marking is tested; the
        // stored copy is compared too, showing the mark is written to storage.
        controller->messageList().resetTo(messages);

        // Only the two controller kinds are built above, so anything not a drawing controller is
        // the chat one.
        if (auto *mj = qobject_cast<MJSingleAIController *>(controller.get()))
            mj->markLastMessageFailed(QStringLiteral("Network Error."));
        else
            static_cast<GPTSingleAIController &>(*controller).markLastExchangeFailed(QStringLiteral("Network Error."));
        JSON_COMPARE(conversationJson(*controller), after);
        JSON_COMPARE(test::storedConversation(*core->userBox(), cfg->uniqueKey()), after);
    }

    // The six request settings: absent or null take their defaults; a whole number is a fine real (the backend
    // gives back 1.0 as 1) and a real without a fraction a fine integer. Anything else marks the message with what
    // is wrong instead of leaving it unanswered, and nothing is sent.
    void requestSettings_data()
    {
        QTest::addColumn<Json>("parameterlist");
        QTest::addColumn<Json>("sent");      // the request's settings as sent; null: nothing sent
        QTest::addColumn<QString>("errMsg"); // a part of the mark's text

        // Builds the expected request fields under their request names; the parameter list uses
        // maxToken, topP, presencePenalty and frequencyPenalty for max_tokens, top_p,
        // presence_penalty and frequency_penalty.
        const auto settings = [](int maxTokens, double temperature, double topP, int n, double presence,
                                 double frequency) {
            return Json{{"temperature", temperature}, {"top_p", topP},         {"n", n},
                        {"max_tokens", maxTokens},    {"presence_penalty", presence}, {"frequency_penalty", frequency}};
        };
        // The defaults: 500 tokens, temperature 0.3, top_p 1.0, n 1, both penalties 0.
        QTest::newRow("none: the defaults") << Json::object() << settings(500, 0.3, 1.0, 1, 0.0, 0.0) << QString();
        QTest::newRow("nulls: the defaults")
            << Json{{"maxToken", nullptr}, {"temperature", nullptr}, {"n", nullptr}}
            << settings(500, 0.3, 1.0, 1, 0.0, 0.0) << QString();
        QTest::newRow("every setting")
            << Json{{"maxToken", 2000}, {"temperature", 0.7},   {"topP", 0.9},
                    {"n", 2},           {"presencePenalty", 0.5}, {"frequencyPenalty", -0.5}}
            << settings(2000, 0.7, 0.9, 2, 0.5, -0.5) << QString();
        // The integer 1 must go out as the real 1.0.
        QTest::newRow("temperature 1, an integer") << Json{{"temperature", 1}} << settings(500, 1.0, 1.0, 1, 0.0, 0.0)
                                                  << QString();
        QTest::newRow("temperature 1.0") << Json{{"temperature", 1.0}} << settings(500, 1.0, 1.0, 1, 0.0, 0.0)
                                        << QString();
        // The real 2000.0 has no fraction, so it goes out as the integer 2000.
        QTest::newRow("maxToken 2000.0") << Json{{"maxToken", 2000.0}} << settings(2000, 0.3, 1.0, 1, 0.0, 0.0)
                                        << QString();
        // Failing rows: the mark's text must name the setting in quotes.
        QTest::newRow("temperature as text") << Json{{"temperature", "0.7"}} << Json() << QStringLiteral("\"temperature\"");
        QTest::newRow("n with a fraction") << Json{{"n", 1.5}} << Json() << QStringLiteral("\"n\"");
        // 1 << 40 is 1,099,511,627,776, beyond a 32-bit int.
        QTest::newRow("maxToken beyond int") << Json{{"maxToken", 1LL << 40}} << Json() << QStringLiteral("\"maxToken\"");
        QTest::newRow("topP a boolean") << Json{{"topP", true}} << Json() << QStringLiteral("\"topP\"");
    }

    void requestSettings()
    {
        QFETCH(Json, parameterlist);
        QFETCH(Json, sent);
        QFETCH(QString, errMsg);

        auto controller = chat(Json{{"parameterlist", parameterlist}});
        controller->setInput(QStringLiteral("Hi"));
        controller->send();
        // On a bad setting no chat is started and no placeholder is added: the user message alone
        // is marked.
        if (sent.is_null()) {
            QVERIFY(api->chats.empty());
            const Json conversation = conversationJson(*controller);
            QCOMPARE(conversation.size(), size_t(1));
            JSON_COMPARE(conversation[0]["msgState"], Json("error"));
            QVERIFY2(QString::fromStdString(conversation[0]["errMsg"]).contains(errMsg),
                     conversation[0]["errMsg"].dump().c_str());
            return;
        }
        QCOMPARE(api->chats.size(), size_t(1));
        const Json request = api->chats.front().request.toJson();
        for (const auto &[key, value] : sent.items()) {
            JSON_COMPARE(request[key], value);
            QCOMPARE(request[key].is_number_float(), value.is_number_float()); // reals go as reals: 1.0, not 1
        }
        // The model is fixed and the user field sent empty.
        JSON_COMPARE(request["model"], Json("gpt-3.5-turbo"));
        JSON_COMPARE(request["stream"], Json(false)); // the client's streaming call sends true
        JSON_COMPARE(request["user"], Json(""));
    }

    // Chunks append the last choice's content to their own placeholder; a chunk without choices or with an empty
    // delta changes nothing (no write either).
    void chunksAppendTheLastChoice()
    {
        auto controller = chat();
        controller->setInput(QStringLiteral("Hi"));
        controller->send();
        auto &stream = *api->chats.at(0).stream;
        // Counts change notifications; only the three chunks that add text ("Wo", "rd", "!") may
        // emit.
        QSignalSpy changes(&controller->messageList(), &MessageListModel::changed);

        Q_EMIT stream.chunk(chunk({QString()}));              // the role chunk: an empty delta
        Q_EMIT stream.chunk(piece(QStringLiteral("Wo")));
        Q_EMIT stream.chunk(piece(QStringLiteral("rd")));
        Q_EMIT stream.chunk(chunk({}));                       // no choices
        // Only the last choice counts: its missing delta makes the chunk a no-op although the
        // first choice has text.
        Q_EMIT stream.chunk(chunk({QStringLiteral("x"), std::nullopt})); // the last choice has no delta
        // "x" is in an earlier choice, so only "!" is appended, giving "Word!".
        Q_EMIT stream.chunk(chunk({QStringLiteral("x"), QStringLiteral("!")}));
        QCOMPARE(changes.size(), 3);
        JSON_COMPARE(conversationJson(*controller).back(), assistant("Word!"));
        JSON_COMPARE(test::storedConversation(*core->userBox(), controller->configUniqueKey()).back(), assistant("Word!"));
        Q_EMIT stream.closed();
        Q_EMIT stream.finished();
        // QTRY_COMPARE waits for the request to be counted as ended after finished.
        QTRY_COMPARE(service->activeRequests(), 0);
    }

    // What each kind of stream error does to the exchange, and an exchange that ends without any text of an answer:
    // a failure like a transport failure, whatever ended it.
    void streamErrors_data()
    {
        QTest::addColumn<int>("kind");   // -1: no error, the reply just ends
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("withPiece"); // the piece "Par" came first
        QTest::addColumn<Json>("after"); // the conversation after "Hi" and the end of the reply

        const int none = -1;
        const int text = int(StreamError::Kind::text);
        const int broken = int(StreamError::Kind::byteStream);
        const Json kept = Json::array({user("Hi"), assistant("Par")});
        const Json networkError = Json::array({failed("user", "Hi", "Network Error.")});
        // Code 141 marks the user message with the server's own error text and drops the partial
        // answer; other codes, text that is not JSON, a broken stream and a normal end keep "Par";
        // an HTTP failure gives "Network Error." even after text.
        QTest::newRow("refusal 141") << text << QStringLiteral("{\"code\":141,\"error\":\"Top up first.\"}") << true
                                     << Json::array({failed("user", "Hi", "Top up first.")});
        QTest::newRow("another code") << text << QStringLiteral("{\"code\":209,\"error\":\"x\"}") << true << kept;
        QTest::newRow("not JSON") << text << QStringLiteral("<html>") << true << kept;
        QTest::newRow("HTTP failure") << int(StreamError::Kind::http) << QString() << true << networkError;
        QTest::newRow("broken reply") << broken << QString() << true << kept;
        QTest::newRow("ended normally") << none << QString() << true << kept;

        // Without any answer text, everything except code 141 ends as "Network Error.".
        QTest::newRow("no text: refusal 141") << text << QStringLiteral("{\"code\":141,\"error\":\"Top up first.\"}")
                                              << false << Json::array({failed("user", "Hi", "Top up first.")});
        QTest::newRow("no text: another code") << text << QStringLiteral("{\"code\":209,\"error\":\"x\"}") << false
                                               << networkError;
        QTest::newRow("no text: broken or silent reply") << broken << QString() << false << networkError;
        QTest::newRow("no text: ended") << none << QString() << false << networkError;
    }

    void streamErrors()
    {
        QFETCH(int, kind);
        QFETCH(QString, text);
        QFETCH(bool, withPiece);
        QFETCH(Json, after);

        auto controller = chat();
        controller->setInput(QStringLiteral("Hi"));
        controller->send();
        auto &stream = *api->chats.at(0).stream;
        // The role chunk carries no text, so without the piece the answer stays empty.
        Q_EMIT stream.chunk(chunk({QString()})); // the role chunk: no text
        if (withPiece)
            Q_EMIT stream.chunk(piece(QStringLiteral("Par")));
        if (kind >= 0)
            Q_EMIT stream.error(streamError(StreamError::Kind(kind), text));
        // After an HTTP error the test emits finished without closed.
        if (kind != int(StreamError::Kind::http))
            Q_EMIT stream.closed();
        Q_EMIT stream.finished();
        QTRY_COMPARE(service->activeRequests(), 0);
        JSON_COMPARE(conversationJson(*controller), after);
        JSON_COMPARE(test::storedConversation(*core->userBox(), controller->configUniqueKey()), after);
    }

    // Each request writes only to the messages of its own exchange, whatever happened to the conversation since it
    // started: a second request, an archive, the window's controller gone.
    void lateEventsFindTheirOwnExchange_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<Json>("after");

        // A second send while the first streams: the first exchange's late events mark its own
        // user message and remove its placeholder, and never touch the second reply "B".
        QTest::newRow("a second request started")
            << QStringLiteral("second request")
            << Json::array({failed("user", "one", "Network Error."), user("two"), assistant("B")});
        // After an archive the first exchange is out of the current conversation, so its late
        // events leave the current one alone.
        QTest::newRow("the conversation archived") << QStringLiteral("archive") << Json::array({user("two"), assistant("B")});
    }

    void lateEventsFindTheirOwnExchange()
    {
        QFETCH(QString, meanwhile);
        QFETCH(Json, after);

        auto controller = chat();
        controller->setInput(QStringLiteral("one"));
        controller->send();
        // The stream pointer is copied rather than referenced, because the second send pushes into
        // chats and may reallocate the vector.
        auto first = api->chats.at(0).stream;
        Q_EMIT first->chunk(piece(QStringLiteral("A")));

        if (meanwhile == QLatin1String("archive"))
            controller->archiveConversation();
        controller->setInput(QStringLiteral("two"));
        controller->send();
        auto second = api->chats.at(1).stream;

        // Arrives after the second exchange began and must not reach its placeholder.
        Q_EMIT first->chunk(piece(QStringLiteral("late")));
        Q_EMIT second->chunk(piece(QStringLiteral("B")));
        // The first request fails only after the second reply has text.
        Q_EMIT first->error(streamError(StreamError::Kind::http));
        JSON_COMPARE(conversationJson(*controller), after);
        if (meanwhile == QLatin1String("archive")) {
            // The archived exchange is as it was when archived.
            JSON_COMPARE(conversationsToJson(controller->history()->conversations()),
                         Json::array({Json::array({user("one"), assistant("A")})}));
        }
    }

    void lateEventsAfterTheControllerIsGone()
    {
        auto controller = chat();
        controller->setInput(QStringLiteral("one"));
        controller->send();
        auto stream = api->chats.at(0).stream;
        const QString key = controller->configUniqueKey();
        controller.reset(); // the window closed: its recording ended, the request goes on
        // The request is still counted while its controller is gone.
        QCOMPARE(service->activeRequests(), 1);
        Q_EMIT stream->chunk(piece(QStringLiteral("late")));
        Q_EMIT stream->error(streamError(StreamError::Kind::http));
        Q_EMIT stream->finished();
        QTRY_COMPARE(service->activeRequests(), 0);
        // Nothing after the close is written: the stored exchange keeps the empty placeholder
        // added at send.
        JSON_COMPARE(test::storedConversation(*core->userBox(), key), Json::array({user("one"), assistant("")}));
    }

    // An image answer is a markdown picture of the last picture's address; it is dropped when the asking message is
    // gone, and a failed request leaves the message unanswered.
    void imageAnswers_data()
    {
        QTest::addColumn<Json>("data"); // the response's pictures; null: the request fails
        QTest::addColumn<bool>("archive");
        QTest::addColumn<Json>("after");

        // Two pictures: the answer uses the last one, b.png.
        const Json two = Json::array({Json{{"url", "http://127.0.0.1/a.png"}}, Json{{"url", "http://127.0.0.1/b.png"}}});
        QTest::newRow("answered") << two << false
                                  << Json::array({user("a fox"), assistant("![avatar](http://127.0.0.1/b.png)")});
        // A failed request or an empty picture list adds no reply, leaving the user message alone.
        QTest::newRow("failed") << Json() << false << Json::array({user("a fox")});
        QTest::newRow("no picture") << Json::array() << false << Json::array({user("a fox")});
        QTest::newRow("archived before the answer") << two << true << Json::array();
    }

    void imageAnswers()
    {
        QFETCH(Json, data);
        QFETCH(bool, archive);
        QFETCH(Json, after);

        if (data.is_null()) {
            // The client's answer is an error result instead of a value.
            api->imageAnswer.error = openai::ApiRequestError{QStringLiteral("boom"), 500};
        } else {
            openai::ImageGenerationResponse response;
            for (const Json &picture : data)
                response.data.push_back(*openai::GeneratedImage::fromJson(picture));
            api->imageAnswer.value = response;
        }
        // The delay keeps the request open so an archive can happen before the answer; advancing
        // the clock 100 ms releases it.
        api->imageDelay = 100ms;
        auto controller = chat(Json{{"genImage", true}});
        controller->setInput(QStringLiteral("a fox"));
        controller->send();
        QCOMPARE(api->images.size(), size_t(1));
        QCOMPARE(api->images.front().prompt, QStringLiteral("a fox"));
        JSON_COMPARE(api->images.front().toJson(),
                     Json({{"prompt", "a fox"}, {"n", 1}, {"size", "256x256"}, {"response_format", "url"}, {"user", ""}}));
        QCOMPARE(service->activeRequests(), 1);
        if (archive)
            controller->archiveConversation();
        clock->advance(100ms);
        QTRY_COMPARE(service->activeRequests(), 0);
        JSON_COMPARE(conversationJson(*controller), after);
    }

    void cancelAndImageOptReachTheirServices()
    {
        // The service passes a cancel straight to its client.
        service->cancelRequest();
        QCOMPARE(api->cancels, 1);
        MJSingleAIController drawing(config(Json{{"serviceType", "midJourney"}}));
        // Drawing options are forwarded unchanged to the DrawingRequests service.
        drawing.imageOpt(QStringLiteral("task1"), QStringLiteral("u"), 3);
        QCOMPARE(drawings->options, QStringList{QStringLiteral("task1 u 3")});
        // A drawing task rewrites its placeholder by identity and stops once it is gone.
        const quint64 reply = drawing.addAssistantPlaceholder();
        QVERIFY(drawing.setAssistantMessage(reply, QStringLiteral("41%")));
        JSON_COMPARE(conversationJson(drawing), Json::array({assistant("41%")}));
        drawing.archiveConversation();
        QVERIFY(!drawing.setAssistantMessage(reply, QStringLiteral("62%")));
        QCOMPARE(drawing.conversation().size(), 0);
        // The drawing controller itself is reported as its conversation's lifetime.
        QCOMPARE(drawing.conversationLifetime(), &drawing);
    }

    // Closing ends the recording; what is stored stays.
    void closeEndsTheRecording()
    {
        auto controller = chat();
        // A send with explicit content records it without using the input text.
        controller->send(QStringLiteral("kept"));
        controller->close();
        QVERIFY(!controller->isRecording());
        // After close the send is not stored; storage keeps only "kept".
        controller->send(QStringLiteral("not stored"));
        JSON_COMPARE(test::storedConversation(*core->userBox(), controller->configUniqueKey()), Json::array({user("kept")}));
    }
};

// Runs the tests under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(AIControllersTest)
#include "test_aicontrollers.moc"
