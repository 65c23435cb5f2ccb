/*
 * Integration tests of MJApiService and its MJTaskWatchers against the dev backend. In
 * initTestCase, a real ParseHttpClient signs up one user. A RecordingClient then wraps that client
 * in the locator, recording every cloud function call and able to redirect calls to an unreachable
 * client. FakeDrawingWindow stands in for a drawing window and keeps its messages and every write
 * the service attempted. Each test sets the backend's drawing knobs, sends a prompt or an image
 * option, then waits on startedTasks, the watchers and the live-query subscription count. A
 * ManualTimeSource moves time past the task limit or the reconnect pause.
 */
#include "appcoreservice.h"
#include "backend/credentialstore.h"
#include "backend/livequeryclient.h"
#include "backend/parsehttpclient.h"
#include "chat/drawingconversation.h"
#include "chat/messagelistmodel.h"
#include "i18n/apptranslations.h"
#include "locator.h"
#include "mjapiservice.h"
#include "mjtaskwatcher.h"
#include "support/devcontrol.h"
#include "support/jsoncompare.h"
#include "support/parsetestenv.h"
#include "support/testenv.h"
#include "time/timesource.h"

#include <QCoro/QCoroTask>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <set>

using namespace talvora;
using namespace std::chrono_literals;

namespace {

// Compared exactly. The first write into a prompt's reply, and the text that ends a task past its
// limit.
const QString kWaiting = QStringLiteral("Got message. Please wait... 😄");
const QString kTimedOut = QStringLiteral("Task timed out, please try again");

// The backend client as the program has it, recording the cloud functions called through it. Functions can be sent
// to a client whose server does not answer.
class RecordingClient : public ParseClient {
public:
    // functionTarget starts as the real client. Tests point it at the offline client so that only
    // cloud functions fail.
    explicit RecordingClient(ParseClient *real)
        : real(real)
        , functionTarget(real)
    {
    }

    struct Call {
        QString name;
        std::string params; // as sent, keys in order
    };

    // Not owned: the test class owns both clients through unique_ptr.
    ParseClient *real;
    ParseClient *functionTarget;
    // Filled by callFunction in call order and cleared by init.
    std::vector<Call> calls;

    // Every member except callFunction passes straight to the real client.
    QCoro::Task<bool> initialize(ParseSettings settings) override { return real->initialize(std::move(settings)); }
    const std::optional<ParseUser> &currentUser() const override { return real->currentUser(); }
    QCoro::Task<std::optional<ParseUser>> restoreCurrentUser() override { return real->restoreCurrentUser(); }
    QCoro::Task<void> forgetCurrentUser() override { return real->forgetCurrentUser(); }
    bool isSessionPersisted() const override { return real->isSessionPersisted(); }
    QCoro::Task<ParseResponse> signUp(QString username, QString password, QString email, Json extra) override
    {
        return real->signUp(std::move(username), std::move(password), std::move(email), std::move(extra));
    }
    QCoro::Task<ParseResponse> login(QString username, QString password) override
    {
        return real->login(std::move(username), std::move(password));
    }
    QCoro::Task<ParseResponse> logout() override { return real->logout(); }
    QCoro::Task<ParseResponse> requestVerificationEmail(QString email) override
    {
        return real->requestVerificationEmail(std::move(email));
    }
    QCoro::Task<ParseResponse> fetchCurrentUser() override { return real->fetchCurrentUser(); }
    QCoro::Task<ParseResponse> getAll(QString className) override { return real->getAll(std::move(className)); }
    QCoro::Task<ParseResponse> queryEqual(QString className, QString key, Json value) override
    {
        return real->queryEqual(std::move(className), std::move(key), std::move(value));
    }
    QCoro::Task<ParseResponse> callFunction(QString name, Json params) override
    {
        // Recorded before sending, so the record also holds calls whose target cannot be reached.
        calls.push_back({name, params.dump()});
        return functionTarget->callFunction(std::move(name), std::move(params));
    }
    // The live query always comes from the real client, even while functions go to the offline
    // one.
    LiveQueryClient &liveQuery() override { return real->liveQuery(); }
};

// A drawing window's conversation: the message list and the chat key, with every write the task made.
class FakeDrawingWindow : public QObject, public DrawingConversation {
public:
    // One setAssistantMessage call: the message it aimed at, the text, and whether a message with
    // that id still existed.
    struct Write {
        quint64 messageId;
        QString text;
        bool written;
    };

    MessageListModel messages;
    // A new random key per window, so two windows never share a chat key.
    QString key = QUuid::createUuid().toString(QUuid::WithoutBraces);
    std::vector<Write> writes;

    void userSays(const QString &text) { messages.append(ChatMessage::userDrawing(text)); }

    // The placeholder is an empty assistant message. Its id is where the service writes later.
    quint64 addAssistantPlaceholder() override { return messages.append(ChatMessage::assistant(QString())); }
    bool setAssistantMessage(quint64 messageId, const QString &text) override
    {
        // replaceById fails when the id is no longer in the list; the failure is recorded too.
        const bool written = messages.replaceById(messageId, ChatMessage::assistant(text));
        writes.push_back({messageId, text, written});
        return written;
    }
    void markLastMessageFailed(const QString &errorText) override
    {
        // An empty list is left as it is.
        if (!messages.isEmpty())
            messages.replaceAt(messages.size() - 1, ChatMessage::failed(messages.last(), errorText));
    }
    QString lastMessageContent() const override { return messages.isEmpty() ? QString() : messages.last().content(); }
    QString configUniqueKey() const override { return key; }
    // The window itself is the conversation's lifetime, so destroying it ends the watches (see
    // watchEndsWithItsConversation).
    QObject *conversationLifetime() override { return this; }

    // The drawing-image references written so far.
    std::vector<Write> references() const
    {
        std::vector<Write> out;
        for (const Write &write : writes) {
            if (write.text.startsWith(QStringLiteral("Prompt:")))
                out.push_back(write);
        }
        return out;
    }
};

// The progress shown in a reference text, -1 when there is none.
int progressOf(const QString &text)
{
    // Index of the marker's first character, or -1 when the text has no progress.
    const qsizetype start = text.indexOf(QStringLiteral("Process:`"));
    if (start < 0)
        return -1;
    // 9 is the length of "Process:`", so from points at the first digit. For "Process:`42%`", the
    // text up to '%' is "42", which gives 42.
    const qsizetype from = start + 9;
    return text.mid(from, text.indexOf(QLatin1Char('%'), from) - from).toInt();
}

} // namespace

// Drawing tasks against the dev backend: the service starts them, the watchers follow them over the live query.
class DrawingTasksTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dataDir;
    // Talks to the dev backend. offline has the same settings with a closed port, so each of its
    // requests fails.
    std::unique_ptr<ParseHttpClient> real;
    std::unique_ptr<ParseHttpClient> offline;
    // Owned by the locator: the RecordingClient registered in initTestCase.
    RecordingClient *client = nullptr;
    AppCoreService *core = nullptr;
    std::unique_ptr<MJApiService> service;
    std::shared_ptr<ManualTimeSource> clock;
    QStringList startedTasks; // task object ids, in the order their watchers started

    // Casts the real client's live query to ParseLiveQueryClient to reach its subscription count
    // and connection controls.
    ParseLiveQueryClient &live() { return *qobject_cast<ParseLiveQueryClient *>(&real->liveQuery()); }

    Json readTask(const QString &taskId)
    {
        // Reads the task row by objectId straight through the real client, so it is not recorded.
        // A failed or empty query gives an empty object.
        const ParseResponse response = QCoro::waitFor(
            real->queryEqual(QStringLiteral("MidJourneyMsg"), QStringLiteral("objectId"), taskId.toStdString()));
        return response.success && response.result.is_array() && !response.result.empty() ? response.result.front()
                                                                                          : Json::object();
    }
    // -1 when the row or its process field is absent.
    int backendProgress(const QString &taskId) { return readTask(taskId).value("process", -1); }

    static void setDrawingKnobs(const Json &knobs)
    {
        // A null answer from the dev control counts as failure.
        QVERIFY(!test::devControl(QStringLiteral("POST"), QStringLiteral("/drawing"), knobs).is_null());
    }

    // The reference a finished task gives, read back from the backend.
    QString finalReference(const QString &chatKey, const QString &prompt, const QString &taskId, int imgCount)
    {
        // The finished text: the prompt, progress 100, and an image tag with chat key, task id,
        // image count, the fixed 1024 1024 and the backend's image URL ("?" when the row has
        // none).
        const Json task = readTask(taskId);
        return QStringLiteral("Prompt: ```%1``` \n\nProcess:`100%`  ![MjImage %2 %3 %4 1024 1024](%5)")
            .arg(prompt, chatKey, taskId, QString::number(imgCount),
                 QString::fromStdString(task.value("image", std::string("?"))));
    }

private Q_SLOTS:
    void initTestCase()
    {
        Translator::instance().setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
        QVERIFY(dataDir.isValid());
        ParseSettings settings;
        QVERIFY(test::backendParseSettings(&settings, dataDir.path()));
        real = std::make_unique<ParseHttpClient>(std::make_shared<MemoryCredentialStore>());
        QVERIFY(QCoro::waitFor(real->initialize(settings)));
        // One user is signed up for the whole test case, and every drawing call runs as that user.
        const QString email = test::uniqueEmail(QStringLiteral("draw"));
        const ParseResponse signUp = QCoro::waitFor(real->signUp(email, test::freshPassword(), email,
                                                                 Json{{"inviteCode", ""}}));
        QVERIFY2(signUp.success, qPrintable(signUp.error.toString()));

        ParseSettings unreachable = settings;
        // The same settings with a loopback port where nothing listens.
        unreachable.serverUrl = QStringLiteral("http://127.0.0.1:%1/parse").arg(test::closedLoopbackPort());
        offline = std::make_unique<ParseHttpClient>(std::make_shared<MemoryCredentialStore>());
        QVERIFY(QCoro::waitFor(offline->initialize(unreachable)));

        auto &locator = ServiceLocator::instance();
        locator.clear();
        // The locator gets the recording wrapper, so services that look up ParseClient go through
        // it.
        auto recording = std::make_unique<RecordingClient>(real.get());
        client = recording.get();
        locator.put<ParseClient>(std::move(recording));
        core = locator.put(std::make_unique<AppCoreService>());
    }
    void cleanupTestCase()
    {
        // The locator is emptied before the clients are destroyed, because the RecordingClient
        // holds raw pointers into them.
        ServiceLocator::instance().clear();
        real.reset();
        offline.reset();
    }

    void init()
    {
        // Reset per test, so a stall or refusal from an earlier test does not carry over.
        QVERIFY(test::resetDevKnobs());
        clock = std::make_shared<ManualTimeSource>();
        setTimeSource(clock);
        // A 600 s limit unless a test sets another.
        core->setMjTimeout(600);
        client->calls.clear();
        // Undoes a redirect to the offline client made by an earlier test.
        client->functionTarget = real.get();
        // A new service per test. The connection below records each watcher's task id as it
        // starts.
        service = std::make_unique<MJApiService>();
        startedTasks.clear();
        connect(service.get(), &MJApiService::watcherStarted, this,
                [this](MJTaskWatcher *watcher) { startedTasks << watcher->taskObjectId(); });
    }
    void cleanup()
    {
        // The service takes its watches with it.
        service.reset();
        QCOMPARE(live().subscriptionCount(), 0);
        setTimeSource(nullptr);
        test::resetDevKnobs();
    }

    // Two windows draw at once; each prompt runs to 100 in its own reply message, rewritten at least three times,
    // and its watch then ends: later time (the 600 s limit) changes nothing.
    void promptsRunToCompletion()
    {
        // On the dev backend, a task takes 150 ms per step.
        setDrawingKnobs({{"stepMs", 150}});
        FakeDrawingWindow first;
        FakeDrawingWindow second;
        const QString firstPrompt = QStringLiteral("a lighthouse at dusk, oil painting");
        const QString secondPrompt = QStringLiteral("夕阳下的灯塔");
        first.userSays(firstPrompt);
        second.userSays(secondPrompt);
        // Both prompts are sent before either task has started.
        service->sendDcMsg(first);
        service->sendDcMsg(second);

        QTRY_COMPARE_WITH_TIMEOUT(startedTasks.size(), 2, 15000);
        QCOMPARE(service->watchers().size(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(service->watchers().isEmpty(), 20000);
        QCOMPARE(live().subscriptionCount(), 0);

        // One call per prompt, each a sendDcMsg carrying only the prompt. A set is used because
        // the order of the two sends is not checked.
        QCOMPARE(client->calls.size(), size_t(2));
        std::set<std::string> sent;
        for (const auto &call : client->calls) {
            QCOMPARE(call.name, QStringLiteral("sendDcMsg"));
            sent.insert(call.params);
        }
        QCOMPARE(sent, (std::set<std::string>{Json{{"prompt", firstPrompt.toStdString()}}.dump(),
                                              Json{{"prompt", secondPrompt.toStdString()}}.dump()}));

        for (FakeDrawingWindow *window : {&first, &second}) {
            const QString prompt = window == &first ? firstPrompt : secondPrompt;
            QCOMPARE(window->messages.size(), 2);
            QCOMPARE(window->messages.at(0), ChatMessage::userDrawing(prompt));
            // The reply is the placeholder's message; every write below must target it.
            const quint64 reply = window->messages.idAt(1);
            QCOMPARE(window->writes.front().text, kWaiting);
            const auto references = window->references();
            QVERIFY2(references.size() >= 3, qPrintable(QString::number(references.size())));
            int previous = -1;
            for (const auto &write : window->writes) {
                QCOMPARE(write.messageId, reply);
                QVERIFY(write.written);
            }
            // Progress in the references never goes down.
            for (const auto &write : references) {
                QVERIFY(progressOf(write.text) >= previous);
                previous = progressOf(write.text);
            }
            // The task id is the fourth space-separated word from the end: "…MjImage key taskId 4
            // 1024 1024](url)".
            const QString taskId = window->messages.at(1).content().section(QLatin1Char(' '), -4, -4);
            QVERIFY(startedTasks.contains(taskId));
            QCOMPARE(window->messages.at(1),
                     ChatMessage::assistant(finalReference(window->key, prompt, taskId, 4)));
        }
        QVERIFY(startedTasks.at(0) != startedTasks.at(1));

        const size_t writes = first.writes.size();
        // Past the 600 s limit after the task ended: no further write appears.
        clock->advance(601s);
        QTest::qWait(100);
        QCOMPARE(first.writes.size(), writes);
    }

    // A task that does not reach 100 within the limit ends with the timed-out text, counted from the subscription,
    // for mjTimeout seconds; later updates of the task are not received.
    void taskTimesOut_data()
    {
        QTest::addColumn<int>("stepMs");
        QTest::addColumn<int>("stallAt");
        QTest::addColumn<int>("limitSeconds");
        // stallAt -1 means no stall; the knob is then sent as null.
        QTest::newRow("stalls at 99") << 100 << 99 << 600;
        QTest::newRow("still running, shorter limit") << 700 << -1 << 90;
    }
    void taskTimesOut()
    {
        QFETCH(int, stepMs);
        QFETCH(int, stallAt);
        QFETCH(int, limitSeconds);
        Json knobs = Json::object();
        knobs["stepMs"] = stepMs;
        knobs["stallAt"] = stallAt < 0 ? Json() : Json(stallAt);
        setDrawingKnobs(knobs);
        core->setMjTimeout(limitSeconds);

        FakeDrawingWindow window;
        window.userSays(QStringLiteral("a quiet harbour"));
        service->sendDcMsg(window);
        // Waits for the stall point, or for any reference when there is no stall.
        const int awaited = stallAt < 0 ? 0 : stallAt;
        QTRY_VERIFY_WITH_TIMEOUT(!window.references().empty()
                                     && progressOf(window.references().back().text) >= awaited,
                                 15000);
        QCOMPARE(startedTasks.size(), 1);
        // The progress shown before the limit, compared later with the backend's.
        const int shown = progressOf(window.messages.at(1).content());

        // One second short of the limit the text is unchanged. The final second ends the task,
        // because the manual clock has not moved since the subscription.
        clock->advance(std::chrono::seconds(limitSeconds) - 1s);
        QVERIFY(window.messages.at(1).content() != kTimedOut);
        clock->advance(1s);
        QCOMPARE(window.messages.at(1), ChatMessage::assistant(kTimedOut));
        QVERIFY(service->watchers().isEmpty());
        QCOMPARE(live().subscriptionCount(), 0);

        // The task goes on on the backend (or stays stalled); the message keeps the timed-out text.
        const size_t writes = window.writes.size();
        // When not stalled, waits until the backend shows more progress than the message did.
        // Updates therefore happened that the ended watch did not write.
        if (stallAt < 0)
            QTRY_VERIFY_WITH_TIMEOUT(backendProgress(startedTasks.front()) > shown, 10000);
        QTest::qWait(300);
        QCOMPARE(window.writes.size(), writes);
        QCOMPARE(window.messages.at(1), ChatMessage::assistant(kTimedOut));
    }

    // A failed request marks the window's last message: the backend's text for a refusal (code 141), "Network
    // Error." otherwise. No placeholder, no watcher. "sendDcMsg" is tried five times, "sendDcMsgForOne" once.
    void failuresMarkTheLastMessage_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("refusal"); // empty: the backend cannot be reached
        QTest::addColumn<QString>("errorText");
        QTest::addColumn<int>("calls");
        // The refusal text the backend is told to send, which must come back unchanged as the
        // error text.
        const QString busy = QStringLiteral("The drawing service is busy, try again later.");
        const QString network = QStringLiteral("Network Error.");
        QTest::newRow("prompt refused") << "prompt" << busy << busy << 5;
        QTest::newRow("prompt, backend unreachable") << "prompt" << QString() << network << 5;
        QTest::newRow("variation refused") << "v" << busy << busy << 1;
        QTest::newRow("upsample, backend unreachable") << "u" << QString() << network << 1;
    }
    void failuresMarkTheLastMessage()
    {
        QFETCH(QString, operation);
        QFETCH(QString, refusal);
        QFETCH(QString, errorText);
        QFETCH(int, calls);
        setTimeSource(std::make_shared<AcceleratedTimeSource>(1000.0)); // the retries' 15 s wait in 15 ms
        // An empty refusal redirects functions to the offline client; otherwise the backend is
        // told to refuse with that text.
        if (refusal.isEmpty())
            client->functionTarget = offline.get();
        else
            setDrawingKnobs({{"refuse", refusal.toStdString()}});

        FakeDrawingWindow window;
        window.userSays(QStringLiteral("a harbour at night"));
        if (operation == QLatin1String("prompt")) {
            service->sendDcMsg(window);
        } else {
            // An earlier assistant message for the option to act on. It becomes the last message
            // that gets marked failed.
            window.messages.append(ChatMessage::assistant(QStringLiteral("the earlier drawing")));
            service->imageOpt(QStringLiteral("T0parent"), operation, 3, window);
        }
        // A snapshot before the failure, so the only change allowed is the last message marked
        // failed.
        const Conversation before = window.messages.messages();
        QTRY_VERIFY_WITH_TIMEOUT(messageStateOf(window.messages.last()) == MessageState::error, 15000);

        Conversation expected = before;
        expected.back() = ChatMessage::failed(before.back(), errorText);
        QCOMPARE(window.messages.messages(), expected);
        QVERIFY(window.writes.empty());
        QVERIFY(startedTasks.isEmpty());
        QCOMPARE(client->calls.size(), size_t(calls));
        // The params each attempt must carry, the same on every retry.
        const Json params = operation == QLatin1String("prompt")
            ? Json{{"prompt", "a harbour at night"}}
            : Json{{"msgObjectId", "T0parent"}, {"messageType", operation.toStdString()}, {"imgNumber", 3}};
        for (const auto &call : client->calls) {
            QCOMPARE(call.name, operation == QLatin1String("prompt") ? QStringLiteral("sendDcMsg")
                                                                      : QStringLiteral("sendDcMsgForOne"));
            QCOMPARE(call.params, params.dump());
        }
    }

    // "u" and "v" of a finished grid: a placeholder of their own with their waiting text, then a watcher of the new
    // task that the backend named; the grid's own answer stays as it was.
    void upscaleAndVariation_data()
    {
        QTest::addColumn<QString>("messageType");
        QTest::addColumn<int>("imgNumber");
        QTest::addColumn<QString>("waitingText");
        QTest::addColumn<int>("imgCount");
        QTest::newRow("variation") << "v" << 2 << "Picture Variation, Please waitting..." << 4;
        QTest::newRow("upsample") << "u" << 4 << "Picture Upsample, Please waitting..." << 1;
    }
    void upscaleAndVariation()
    {
        QFETCH(QString, messageType);
        QFETCH(int, imgNumber);
        QFETCH(QString, waitingText);
        QFETCH(int, imgCount);
        setDrawingKnobs({{"stepMs", 150}});
        FakeDrawingWindow window;
        const QString prompt = QStringLiteral("a paper boat on a pond");
        window.userSays(prompt);
        service->sendDcMsg(window);
        // First a full prompt task runs to its end, giving the parent task id and the finished
        // grid.
        QTRY_VERIFY_WITH_TIMEOUT(startedTasks.size() == 1 && service->watchers().isEmpty(), 15000);
        const QString parent = startedTasks.front();
        const ChatMessage grid = window.messages.at(1);
        QCOMPARE(progressOf(grid.content()), 100);
        // Calls and writes are cleared, so the checks below see only the option's.
        client->calls.clear();
        window.writes.clear();

        service->imageOpt(parent, messageType, imgNumber, window);
        QTRY_VERIFY_WITH_TIMEOUT(startedTasks.size() == 2, 15000);
        QCOMPARE(window.messages.size(), 3);
        const quint64 reply = window.messages.idAt(2);
        // The first write goes into the new third message, not into the grid.
        QCOMPARE(window.writes.front().messageId, reply);
        QCOMPARE(window.writes.front().text, waitingText);
        const QString task = startedTasks.back();
        QVERIFY(task != parent);

        QTRY_VERIFY_WITH_TIMEOUT(service->watchers().isEmpty(), 15000);
        for (const auto &write : window.writes)
            QCOMPARE(write.messageId, reply);
        QCOMPARE(window.messages.at(1), grid);
        QCOMPARE(window.messages.at(2), ChatMessage::assistant(finalReference(window.key, prompt, task, imgCount)));
        QCOMPARE(client->calls.size(), size_t(1));
        QCOMPARE(client->calls.front().name, QStringLiteral("sendDcMsgForOne"));
        // Built key by key here; the recorded dump must equal this object's dump.
        Json params = Json::object();
        params["msgObjectId"] = parent.toStdString();
        params["messageType"] = messageType.toStdString();
        params["imgNumber"] = imgNumber;
        QCOMPARE(client->calls.front().params, params.dump());
    }

    void emptyPromptSendsNothing()
    {
        FakeDrawingWindow window;
        window.userSays(QString());
        service->sendDcMsg(window);
        // A short wait gives any asynchronous send time to happen before checking that none did.
        QTest::qWait(200);
        QVERIFY(client->calls.empty());
        QCOMPARE(window.messages.size(), 1);
        QVERIFY(window.writes.empty());
        QVERIFY(service->watchers().isEmpty());
    }

    // When its reply message goes (the conversation was archived) or its window goes, a watch writes nothing more
    // and ends, even though its task goes on; it never writes into another message.
    void watchEndsWithItsConversation_data()
    {
        QTest::addColumn<bool>("closeWindow");
        QTest::newRow("archived") << false;
        QTest::newRow("window closed") << true;
    }
    void watchEndsWithItsConversation()
    {
        QFETCH(bool, closeWindow);
        // 300 ms steps, so the task is still running when its conversation goes.
        setDrawingKnobs({{"stepMs", 300}});
        auto window = std::make_unique<FakeDrawingWindow>();
        window->userSays(QStringLiteral("a windmill in a storm"));
        service->sendDcMsg(*window);
        QTRY_VERIFY_WITH_TIMEOUT(!window->references().empty(), 15000);
        const QString task = startedTasks.front();

        if (closeWindow) {
            // Destroying the window, its own conversationLifetime, ends the watch at once; no
            // waiting is needed.
            window.reset();
            QVERIFY(service->watchers().isEmpty());
            QCOMPARE(live().subscriptionCount(), 0);
        } else {
            // "New Chat": the conversation is archived and a new one begins; its second message sits where the
            // task's reply was.
            window->messages.clear();
            window->userSays(QStringLiteral("a new prompt"));
            window->messages.append(ChatMessage::assistant(QStringLiteral("an answer of the new conversation")));
            const Conversation fresh = window->messages.messages();
            const size_t writes = window->writes.size();
            QTRY_VERIFY_WITH_TIMEOUT(service->watchers().isEmpty(), 10000);
            QCOMPARE(live().subscriptionCount(), 0);
            // Exactly one more write was tried, at the old reply id, and it failed because that id
            // is gone. The watch then ended.
            QCOMPARE(window->writes.size(), writes + 1);
            QVERIFY(!window->writes.back().written);
            QCOMPARE(window->messages.messages(), fresh);
        }
        // The task runs to its end meanwhile; nothing more happens here.
        QTRY_COMPARE_WITH_TIMEOUT(backendProgress(task), 100, 15000);
        QTest::qWait(100);
        // Only the archived case still has a window; its last write is still the failed one.
        if (window)
            QVERIFY(!window->writes.back().written);
    }

    // A dropped live-query connection loses no task: the client connects and subscribes again, later updates arrive,
    // and a task that ended while the connection was down is read once and shown as ended.
    void droppedConnectionKeepsTheTask_data()
    {
        QTest::addColumn<bool>("reconnectAtOnce");
        QTest::newRow("reconnects while the task runs") << true;
        QTest::newRow("task ends while disconnected") << false;
    }
    void droppedConnectionKeepsTheTask()
    {
        QFETCH(bool, reconnectAtOnce);
        setDrawingKnobs({{"stepMs", 250}});
        FakeDrawingWindow window;
        const QString prompt = QStringLiteral("a night train crossing a bridge");
        window.userSays(prompt);
        service->sendDcMsg(window);
        QTRY_VERIFY_WITH_TIMEOUT(!window.references().empty(), 15000);
        const QString task = startedTasks.front();
        QVERIFY(progressOf(window.messages.at(1).content()) < 100);

        // Drops the live-query connection while the task is still running.
        live().dropConnection();
        QVERIFY(!live().isConnected());
        const size_t referencesBefore = window.references().size();
        // Here the task finishes while disconnected: no reference arrives, and the watcher stays.
        if (!reconnectAtOnce) {
            QTRY_COMPARE_WITH_TIMEOUT(backendProgress(task), 100, 15000);
            QTest::qWait(100);
            QCOMPARE(window.references().size(), referencesBefore);
            QCOMPARE(service->watchers().size(), 1);
        }
        // reconnectDelay(0) is the pause before the first reconnect attempt, which the manual
        // clock must pass.
        clock->advance(ParseLiveQueryClient::reconnectDelay(0)); // the reconnect pause
        QTRY_VERIFY_WITH_TIMEOUT(live().isConnected(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(service->watchers().isEmpty(), 15000);

        QCOMPARE(window.messages.at(1), ChatMessage::assistant(finalReference(window.key, prompt, task, 4)));
        const size_t after = window.references().size() - referencesBefore;
        // Reconnecting during the run gives at least two new references. After a task ended
        // offline, exactly one: the ended state, read once.
        QVERIFY2(reconnectAtOnce ? after >= 2 : after == 1, qPrintable(QString::number(after)));
    }
};

// QTEST_GUILESS_MAIN runs the tests without a GUI application; the moc include serves the Q_OBJECT
// class declared in this file.
QTEST_GUILESS_MAIN(DrawingTasksTest)
#include "test_drawingtasks.moc"
