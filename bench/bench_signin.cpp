// Signing in with 50 MB and 120 MB of stored chats (many conversations), through the real program's services and
// screens against the running dev backend (source its backend.env; run under a display as the tests are): from the
// login call until the chat list is drawn and a second more, the UI thread's longest stall (goal: none above 50 ms)
// and the memory the sign-in added (goal: at most twice the stored size), with the time until the chat list shows.
//
// Each case signs up a fresh user and fills the user's box beforehand in a child process (through the real
// recorder), so that this process holds nothing of the making when it measures.
#include "appcoreservice.h"
#include "authservice.h"
#include "backend/credentialstore.h"
#include "backend/parsehttpclient.h"
#include "chat/aicontrollerconfig.h"
#include "locator.h"
#include "maincontroller.h"
#include "notificationservice.h"
#include "settings.h"
#include "startuptrace.h"
#include "storage/storagebox.h"
#include "support/recordedchat.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>
#include <QtQml/qqmlextensionplugin.h>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <chrono>
#include <cstdio>

Q_IMPORT_QML_PLUGIN(Talvora_CommonPlugin)
Q_IMPORT_QML_PLUGIN(Talvora_AccountPlugin)
Q_IMPORT_QML_PLUGIN(Talvora_ChatPlugin)
Q_IMPORT_QML_PLUGIN(Talvora_ShellPlugin)

using namespace talvora;
using Clock = std::chrono::steady_clock;

namespace {

// A message of about 2.5 KB: markdown prose with code, quotes and line breaks to escape, and some Chinese.
QString messageText(int conversation, int index)
{
    static const QString paragraph = QStringLiteral(
        "Here is **what** you asked about, with `code`, \"quotes\" and a list:\n\n- one\n- two\n\n"
        "```cpp\nint main() { return 0; }\n```\n\n这是一个中文段落，用来让存储的文本更像真实的对话。\n\n");
    QString text = QStringLiteral("%1.%2 ").arg(conversation).arg(index);
    while (text.size() < 2500)
        text += paragraph;
    return text;
}

// The child: signs up a fresh user, fills its box with `megabytes` of chats in conversations of about 300 KB (100
// messages, a quarter of them in an archived conversation) and the chat list that names them, then prints
// "user <email> <password> <objectId> <bytes of stored texts>".
int makeStoredUser(int megabytes)
{
    Settings settings = Settings::defaults();
    settings.applyEnvironment();
    ParseHttpClient client(std::make_shared<MemoryCredentialStore>());
    ParseSettings parse;
    parse.serverUrl = settings.serverUrl;
    parse.liveQueryUrl = settings.liveQueryUrl;
    parse.applicationId = settings.appId;
    parse.clientKey = settings.clientKey;
    QCoro::waitFor(client.initialize(parse));
    const QString email = QStringLiteral("signin-%1@talvora.test").arg(QUuid::createUuid().toString(QUuid::Id128));
    const QString password = QStringLiteral("Bench-%1").arg(QUuid::createUuid().toString(QUuid::Id128));
    Json fields = Json::object();
    fields["inviteCode"] = "TLV-ANY";
    const ParseResponse signedUp = QCoro::waitFor(client.signUp(email, password, email, fields));
    if (!signedUp.success || !client.currentUser()) {
        std::fprintf(stderr, "sign-up failed: %s\n", qPrintable(signedUp.error.message));
        return 2;
    }
    const QString objectId = client.currentUser()->objectId;

    auto box = QCoro::waitFor(StorageBox::open(
        QDir(AppCoreService::boxFolder()).filePath(AppCoreService::boxFileName(objectId))));
    if (!box)
        return 3;
    const qint64 target = qint64(megabytes) * 1024 * 1024;
    qint64 written = 0;
    Json configs = Json::array();
    for (int c = 0; written < target; ++c) {
        AIControllerConfig config(10, QString(), false, Json::object(),
                                  {.defaultTitle = QStringLiteral("Stored chat %1").arg(c),
                                   .lastMessageTime = 1700000000000000LL - c});
        configs.push_back(config.toJson());
        test::RecordedChat conversation(config.uniqueKey());
        MessageHistoryRecorder recorder(conversation, [box] { return box; });
        talvora::Conversation archived;
        for (int m = 0; m < 25; ++m)
            archived.push_back(m % 2 ? ChatMessage::assistant(messageText(c, m))
                                     : ChatMessage::userChat(messageText(c, m), false));
        conversation.history.append(archived);
        talvora::Conversation current;
        for (int m = 25; m < 100; ++m)
            current.push_back(m % 2 ? ChatMessage::assistant(messageText(c, m))
                                    : ChatMessage::userChat(messageText(c, m), false));
        conversation.messages.resetTo(current);
        written += qint64(conversation.messages.toJsonText().size() + conversation.history.toJsonText().size());
    }
    box->put("windowConfigList", configs.dump());
    if (!box->flush())
        return 4;
    size_t stored = 0;
    for (const std::string &key : box->keys())
        stored += box->value(key)->size();
    std::printf("user %s %s %s %zu\n", qPrintable(email), qPrintable(password), qPrintable(objectId), stored);
    return 0;
}

struct Memory {
    double rssMb = 0;
    double peakMb = 0;
};

Memory memoryNow()
{
    Memory memory;
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            const QList<QByteArray> parts = line.simplified().split(' ');
            if (parts.size() >= 2 && parts[0] == "VmRSS:")
                memory.rssMb = parts[1].toDouble() / 1024;
            else if (parts.size() >= 2 && parts[0] == "VmHWM:")
                memory.peakMb = parts[1].toDouble() / 1024;
        }
    }
    return memory;
}

// Lets the event loop run for `ms`.
void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool waitUntil(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        runFor(5);
    }
    return true;
}

bool shows(QQuickWindow *window, const char *name)
{
    return window && findVisibleItem(window->contentItem(), QString::fromLatin1(name));
}

void BM_SignInWithStoredChats(benchmark::State &state)
{
    if (!qEnvironmentVariableIsSet("TALVORA_SERVER_URL")) {
        state.SkipWithError("TALVORA_SERVER_URL is not set: start the dev backend and source its backend.env");
        return;
    }
    const int megabytes = int(state.range(0));
    for (auto _ : state) {
        QTemporaryDir home;
        const QString boxes = home.filePath(QStringLiteral("boxes"));
        qputenv("TALVORA_BOX_DIR", boxes.toUtf8());
        qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());

        QProcess maker;
        maker.setProgram(QCoreApplication::applicationFilePath());
        maker.setArguments({QStringLiteral("--make-stored-user"), QString::number(megabytes)});
        maker.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        maker.start();
        if (!maker.waitForFinished(600000) || maker.exitCode() != 0) {
            state.SkipWithError("could not make the stored user");
            return;
        }
        const QList<QByteArray> user = maker.readAllStandardOutput().trimmed().split(' ');
        if (user.size() != 5 || user[0] != "user") {
            state.SkipWithError("the stored user's maker said nothing usable");
            return;
        }
        const QString email = QString::fromUtf8(user[1]);
        const QString password = QString::fromUtf8(user[2]);
        const QString objectId = QString::fromUtf8(user[3]);
        // The stored texts' size (the file is a little larger).
        const double storedMb = user[4].toDouble() / (1024.0 * 1024.0);

        // The program as main() builds it, up to the login page.
        auto &locator = ServiceLocator::instance();
        locator.clear();
        Settings settings = Settings::defaults();
        settings.applyEnvironment();
        locator.put(std::make_unique<Settings>(settings));
        locator.put(std::make_unique<NotificationService>());
        locator.put<ParseClient>(std::make_unique<ParseHttpClient>(std::make_shared<MemoryCredentialStore>()));
        auto *controller = locator.put(std::make_unique<MainController>());
        auto startup = initServices(controller);
        auto engine = std::make_unique<QQmlApplicationEngine>();
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine->load(QUrl(QStringLiteral("qrc:/qt/qml/Talvora/Shell/RootApp.qml")));
        auto *window = engine->rootObjects().isEmpty() ? nullptr
                                                       : qobject_cast<QQuickWindow *>(engine->rootObjects().first());
        if (!window || !waitUntil([&] { return shows(window, "loginPage"); }, 60000)) {
            state.SkipWithError("the login page did not show");
            return;
        }
        runFor(1000);
        malloc_trim(0);
        {
            QFile refs(QStringLiteral("/proc/self/clear_refs"));
            if (refs.open(QIODevice::WriteOnly))
                refs.write("5"); // the peak starts again from now
        }
        const Memory before = memoryNow();

        // The UI thread's stalls: the longest gap between two turns of a 1 ms timer.
        double longestStallMs = 0;
        auto lastTurn = Clock::now();
        QTimer watch;
        watch.setTimerType(Qt::PreciseTimer);
        watch.setInterval(1);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            const auto now = Clock::now();
            longestStallMs = std::max(longestStallMs, std::chrono::duration<double, std::milli>(now - lastTurn).count());
            lastTurn = now;
        });
        watch.start();
        lastTurn = Clock::now();

        const auto started = Clock::now();
        auto *auth = locator.find<AuthService>();
        auto signIn = auth->login(email, password);
        const bool listed = waitUntil([&] { return shows(window, "chatListPage"); }, 120000);
        const double toListMs = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        runFor(1000);
        watch.stop();
        malloc_trim(0);
        const Memory after = memoryNow();
        if (!listed) {
            state.SkipWithError("the chat list did not show");
            return;
        }

        state.SetIterationTime(toListMs / 1000);
        state.counters["stored_MB"] = storedMb;
        state.counters["to_chat_list_ms"] = toListMs;
        state.counters["longest_stall_ms"] = longestStallMs;
        state.counters["rss_added_MB"] = after.rssMb - before.rssMb;
        state.counters["peak_added_MB"] = after.peakMb - before.rssMb;
        state.counters["rss_added_x_stored"] = (after.rssMb - before.rssMb) / storedMb;

        engine.reset();
        locator.clear();
        qunsetenv("TALVORA_BOX_DIR");
    }
}
BENCHMARK(BM_SignInWithStoredChats)
    ->ArgName("stored_MB")
    ->Arg(50)
    ->Arg(120)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--make-stored-user") == 0) {
        QCoreApplication app(argc, argv);
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
        return makeStoredUser(QByteArray(argv[2]).toInt());
    }
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
