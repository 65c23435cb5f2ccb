// An answer streaming into a chat window, through the program's whole road: a local server (a thread of its own)
// sends OpenAI-style server-sent events over HTTP at a steady pace; the chat client reads them (its connection, the
// SSE reader, the models), OpenAIService appends each piece to the reply of a GPTSingleAIController (which records the
// conversation in a real box), and the window's feed and ChatWindow.qml show it. The window holds 10,000 earlier
// messages (99 archived conversations of 100 and a current one of 100).
//
// Each case streams an answer of a given size, prose or one long code block. All but its last part arrives at once
// in large pieces; the last pieces (of 5 characters, as the tokens of a real answer) then come one by one at the
// case's pace, 100 or 1,000 a second, and only they are measured, while the answer is at its size:
//   ui_us_per_piece      the UI thread's CPU time per piece (reading, parsing, the controller, the recorder, the
//                        markdown documents, the views, the frames' GUI side)
//   frame_ms_p50/p99     the UI thread's CPU time per frame (between two frames' animation ticks)
//   frames               frames drawn while the paced pieces came
//   gc                   JavaScript garbage collections while they came
//   shown                1 when the window shows the whole answer once it has come (no piece lost)
// The render loop is the program's default (threaded where the platform allows); "render_loop" says which.

#include "viewbenchmain.h"

#include "appcoreservice.h"
#include "chat/gptsingleaicontroller.h"
#include "chatfeedmodel.h"
#include "chathistoryservice.h"
#include "locator.h"
#include "maincontroller.h"
#include "markdownparser.h"
#include "notificationservice.h"
#include "openaiservice.h"
#include "settings.h"
#include "windowcontroller.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QPointer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <memory>

Q_IMPORT_QML_PLUGIN(Talvora_CommonPlugin)
Q_IMPORT_QML_PLUGIN(Talvora_AccountPlugin)
Q_IMPORT_QML_PLUGIN(Talvora_MarkdownPlugin)
Q_IMPORT_QML_PLUGIN(Talvora_ChatPlugin)

using namespace talvora;
using Json = nlohmann::ordered_json;

namespace {

constexpr int kPieceChars = 5;
constexpr int kMeasuredSeconds = 3;
constexpr int kMessagesPerConversation = 100;
constexpr int kConversations = 100;

double threadCpu()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

// --- The answers ------------------------------------------------------------------------------------------------

QString proseAnswer(qsizetype size)
{
    QString text;
    for (int i = 0; text.size() < size; ++i) {
        switch (i % 6) {
        case 0:
            text += QStringLiteral("## Part %1\n\n").arg(i);
            break;
        case 3:
            text += QStringLiteral("- a **point** about `item %1`\n- another point, with a #tag in it\n\n").arg(i);
            break;
        default:
            text += QStringLiteral("Paragraph %1 explains the idea in plain words, with *emphasis*, a `code span` "
                                   "and a [link](https://example.com/%1). It goes on for a while so that it wraps "
                                   "over a few lines of the bubble, as answers do.\n\n")
                        .arg(i);
        }
    }
    return text.left(size);
}

QString codeAnswer(qsizetype size)
{
    QString text = QStringLiteral("Here is the program:\n\n```python\n");
    for (int i = 0; text.size() < size; ++i)
        text += QStringLiteral("def step_%1(value):\n    return compute(value, %1) + offset  # keep it\n").arg(i);
    return text.left(size);
}

QByteArray event(const QString &piece)
{
    Json chunk{{"id", "chatcmpl-bench"},
               {"object", "chat.completion.chunk"},
               {"created", 1700000000},
               {"model", "gpt-3.5-turbo"},
               {"choices", Json::array({Json{{"index", 0},
                                             {"delta", Json{{"content", piece.toStdString()}}},
                                             {"finish_reason", nullptr}}})}};
    return "data: " + QByteArray::fromStdString(chunk.dump()) + "\n\n";
}

// --- The server ---------------------------------------------------------------------------------------------------

// Answers one chat request with `fast` at once and then `paced`, `rate` events a second, then "[DONE]".
class SseServer : public QObject {
    Q_OBJECT

public:
    QList<QByteArray> fast;
    QList<QByteArray> paced;
    int rate = 1000;
    std::atomic<bool> fastSent{false};
    std::atomic<bool> pacing{false};

    // Sends the paced part, once the big part has been read and shown.
    void startPacing() { QMetaObject::invokeMethod(this, &SseServer::pace, Qt::QueuedConnection); }

    quint16 start()
    {
        m_server = new QTcpServer(this);
        m_server->listen(QHostAddress::LocalHost);
        connect(m_server, &QTcpServer::newConnection, this, &SseServer::accept);
        return m_server->serverPort();
    }

private:
    void accept()
    {
        QTcpSocket *socket = m_server->nextPendingConnection();
        auto *request = new QByteArray;
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, request] {
            request->append(socket->readAll());
            const qsizetype end = request->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const qsizetype at = request->toLower().indexOf("content-length:");
            const qsizetype length = at < 0 ? 0 : request->mid(at + 15, request->indexOf("\r\n", at) - at - 15).trimmed().toLongLong();
            if (request->size() < end + 4 + length)
                return;
            delete request;
            disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
            respond(socket);
        });
    }

    void respond(QTcpSocket *socket)
    {
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
                      "Connection: close\r\n\r\n");
        QByteArray all;
        for (const QByteArray &e : std::as_const(fast))
            all += e;
        socket->write(all);
        socket->flush();
        m_socket = socket;
        fastSent = true;
    }

    void pace()
    {
        QTcpSocket *socket = m_socket;
        if (!socket)
            return;
        {
            auto *timer = new QTimer(socket);
            timer->setTimerType(Qt::PreciseTimer);
            auto clock = std::make_shared<QElapsedTimer>();
            auto sent = std::make_shared<qsizetype>(0);
            clock->start();
            pacing = true;
            connect(timer, &QTimer::timeout, socket, [this, socket, timer, clock, sent] {
                const qsizetype due = std::min<qsizetype>(paced.size(), clock->nsecsElapsed() * rate / 1000000000);
                QByteArray bytes;
                while (*sent < due)
                    bytes += paced[(*sent)++];
                if (*sent == paced.size()) {
                    bytes += "data: [DONE]\n\n";
                    timer->stop();
                    socket->write(bytes);
                    socket->disconnectFromHost();
                    pacing = false;
                    return;
                }
                if (!bytes.isEmpty())
                    socket->write(bytes);
            });
            timer->start(1);
        }
    }

    QTcpServer *m_server = nullptr;
    QPointer<QTcpSocket> m_socket;
};

// --- The program's services ---------------------------------------------------------------------------------------

ChatMessage earlierMessage(int conversation, int index)
{
    const QString text = QStringLiteral("Message %1 of conversation %2. ").arg(index).arg(conversation)
        .repeated(1 + (index * 7) % 5)
        + (index % 3 == 0 ? QStringLiteral("\n\n- a **point**\n- another `point`\n") : QString());
    return index % 2 ? ChatMessage::assistant(text) : ChatMessage::userChat(text, false);
}

Conversation conversation(int number)
{
    Conversation messages;
    for (int i = 0; i < kMessagesPerConversation; ++i)
        messages.push_back(earlierMessage(number, i));
    return messages;
}

struct Program {
    QTemporaryDir dir;
    QThread serverThread;
    SseServer *server = nullptr;

    Program()
    {
        server = new SseServer;
        server->moveToThread(&serverThread);
        serverThread.start();
        quint16 port = 0;
        QMetaObject::invokeMethod(server, [&] { port = server->start(); }, Qt::BlockingQueuedConnection);

        qputenv("TALVORA_BOX_DIR", dir.path().toUtf8());
        auto &locator = ServiceLocator::instance();
        locator.clear();
        Settings settings = Settings::defaults();
        settings.proxyUrl = QStringLiteral("http://127.0.0.1:%1/").arg(port);
        settings.providerBaseUrl = QStringLiteral("http://127.0.0.1:%1/provider").arg(port);
        settings.providerApiKey = QStringLiteral("bench-key");
        locator.put(std::make_unique<Settings>(settings));
        locator.put(std::make_unique<NotificationService>());
        locator.put(std::make_unique<MainController>());
        auto *core = locator.put(std::make_unique<AppCoreService>());
        QCoro::waitFor(core->initUserBox(QStringLiteral("benchUser")));
        locator.put(std::make_unique<ChatHistoryService>())->init();
        locator.put(std::make_unique<OpenAIService>(nullptr, [] { return QStringLiteral("r:bench-session"); }));
    }
    ~Program()
    {
        ServiceLocator::instance().clear();
        QMetaObject::invokeMethod(server, [this] { delete server; }, Qt::BlockingQueuedConnection);
        serverThread.quit();
        serverThread.wait();
        qunsetenv("TALVORA_BOX_DIR");
    }
};

// With TALVORA_PERF_CONTROL naming perf's control fifo (perf record --control=fifo:PATH -D -1), only the measured
// part is recorded.
void perfControl(const char *command)
{
    const QByteArray path = qgetenv("TALVORA_PERF_CONTROL");
    if (path.isEmpty())
        return;
    if (FILE *fifo = std::fopen(path.constData(), "w")) {
        std::fputs(command, fifo);
        std::fclose(fifo);
    }
}

int g_gcRuns = 0;
QtMessageHandler g_previousHandler = nullptr;

void countCollections(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.contains(QLatin1String("========== GC ==========")))
        ++g_gcRuns;
    if (context.category && QByteArray(context.category).startsWith("qt.qml.gc"))
        return;
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

// Processes events until `done` holds or `ms` have passed.
template<typename Done>
bool waitUntil(Done done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    return done();
}

void frames(QQuickWindow &window, int count)
{
    int swapped = 0;
    const auto connection = QObject::connect(&window, &QQuickWindow::frameSwapped, [&] { ++swapped; });
    waitUntil([&] {
        window.update();
        return swapped >= count;
    }, 10000);
    QObject::disconnect(connection);
}

// Arguments: the answer's size in KB, 0 for prose or 1 for code, the pace in pieces a second.
void BM_StreamIntoChatWindow(benchmark::State &state)
{
    const qsizetype size = state.range(0) * 1024;
    const bool code = state.range(1) != 0;
    const int rate = int(state.range(2));
    const QString answer = code ? codeAnswer(size) : proseAnswer(size);
    const qsizetype measured = std::min<qsizetype>(qsizetype(rate) * kMeasuredSeconds * kPieceChars, size / 2);

    for (auto _ : state) {
        Program program;
        program.server->rate = rate;
        program.server->fast.clear();
        program.server->paced.clear();
        const qsizetype fastEnd = size - measured;
        for (qsizetype at = 0; at < fastEnd; at += 2000)
            program.server->fast.append(event(answer.mid(at, std::min<qsizetype>(2000, fastEnd - at))));
        for (qsizetype at = fastEnd; at < size; at += kPieceChars)
            program.server->paced.append(event(answer.mid(at, kPieceChars)));
        const int pieces = int(program.server->paced.size());

        Json row{{"defaultTitle", "Long Chat"}, {"emojiIcon", "📚"}, {"tips", "Ask anything."}};
        auto owned = std::make_unique<GPTSingleAIController>(AIControllerConfig::fromJson(row).config);
        GPTSingleAIController *controller = owned.get();
        std::vector<Conversation> history;
        for (int i = 0; i < kConversations - 1; ++i)
            history.push_back(conversation(i));
        controller->history()->resetTo(std::move(history));
        controller->messageList().resetTo(conversation(kConversations - 1));
        ChatWindow chat(std::move(owned));

        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Talvora/Chat/ChatWindow.qml")));
        QQuickWindow window;
        window.resize(1000, 800);
        auto *view = qobject_cast<QQuickItem *>(
            component.createWithInitialProperties({{QStringLiteral("chatWindow"), QVariant::fromValue<QObject *>(&chat)}}));
        if (!view) {
            state.SkipWithError(qPrintable(component.errorString()));
            return;
        }
        view->setParentItem(window.contentItem());
        view->setSize(window.size());
        window.show();
        frames(window, 3);

        controller->setInput(QStringLiteral("Please answer at length."));
        controller->send();
        // The big part has come and is shown; then the paced part begins.
        if (!waitUntil([&] { return controller->lastMessageContent().size() >= fastEnd; }, 60000)) {
            state.SkipWithError("the stream did not begin");
            return;
        }
        frames(window, 3);
        if (qEnvironmentVariableIsSet("TALVORA_BENCH_DEBUG")) {
            auto *list = view->findChild<QQuickItem *>(QStringLiteral("chatMessageList"));
            auto *content = list ? list->property("contentItem").value<QQuickItem *>() : nullptr;
            int visible = 0, all = 0;
            for (QQuickItem *child : content ? content->childItems() : QList<QQuickItem *>()) {
                ++all;
                visible += child->isVisible() ? 1 : 0;
                qWarning("  row %d y %.0f h %.0f kind %s", child->property("index").toInt(), child->y(), child->height(),
                         qPrintable(child->property("kind").toString()));
            }
            qWarning("delegates: %d visible of %d; contentY %f contentHeight %f", visible, all,
                     list->property("contentY").toDouble(), list->property("contentHeight").toDouble());
            window.grabWindow().save(QStringLiteral("/tmp/bench_stream_%1.png").arg(state.range(0)));
        }
        program.server->startPacing();

        std::vector<double> frameCpu;
        double frameStart = threadCpu();
        const auto tick = QObject::connect(&window, &QQuickWindow::afterAnimating, [&] {
            const double now = threadCpu();
            frameCpu.push_back(now - frameStart);
            frameStart = now;
        });
        g_gcRuns = 0;
        perfControl("enable\n");
        const double cpu0 = threadCpu();
        QElapsedTimer wall;
        wall.start();
        const bool whole = waitUntil([&] { return controller->lastMessageContent().size() >= size; }, 600000);
        const double cpu = threadCpu() - cpu0;
        const qint64 wallMs = wall.elapsed();
        const int gc = g_gcRuns;
        perfControl("disable\n");
        QObject::disconnect(tick);
        frames(window, 2);

        // Every piece shown: the reply's document holds the whole answer.
        auto *feed = view->property("feed").value<ChatFeedModel *>();
        auto *document = feed ? feed->index(feed->rowCount() - 1).data(ChatFeedModel::DocumentRole)
                                    .value<MarkdownBlockModel *>()
                              : nullptr;
        bool shown = whole && document;
        if (shown) {
            const QVector<MarkdownBlockPtr> expected = MarkdownParser::parse(answer);
            shown = document->count() == expected.size();
            for (int i = 0; shown && i < expected.size(); ++i)
                shown = *document->block(i) == *expected[i];
        }

        state.SetIterationTime(double(wallMs) / 1000);
        if (!frameCpu.empty())
            frameCpu.erase(frameCpu.begin()); // the first interval began before the measurement
        state.counters["ui_us_per_piece"] = cpu * 1e6 / pieces;
        state.counters["frame_ms_p50"] = percentile(frameCpu, 0.5) * 1000;
        state.counters["frame_ms_p99"] = percentile(frameCpu, 0.99) * 1000;
        state.counters["frames"] = double(frameCpu.size());
        state.counters["pieces"] = pieces;
        state.counters["gc"] = gc;
        state.counters["shown"] = shown ? 1 : 0;
        state.counters["rows"] = feed ? feed->rowCount() : 0;
        state.counters["render_loop_threaded"] = qEnvironmentVariable("QSG_RENDER_LOOP") == QLatin1String("basic") ? 0 : 1;
        delete view;
        window.close();
        QCoreApplication::processEvents();
    }
}

void arguments(benchmark::internal::Benchmark *bench)
{
    for (const int rate : {100, 1000}) {
        for (const int code : {0, 1}) {
            for (const int kb : {1, 10, 100, 400})
                bench->Args({kb, code, rate});
        }
    }
}

BENCHMARK(BM_StreamIntoChatWindow)
    ->ArgNames({"KB", "code", "pieces_per_s"})
    ->Apply(arguments)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // The program's own render loop; JavaScript collections are counted from the engine's statistics.
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false\nqt.qml.gc.statistics.debug=true"));
    g_previousHandler = qInstallMessageHandler(countCollections);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

#include "bench_view_stream.moc"
