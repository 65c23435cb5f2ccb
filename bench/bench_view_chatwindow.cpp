// Opening a chat window whose stored conversations hold 10,000 messages (99 archived conversations of 100 messages
// and a current one of 100; 100 messages for comparison): the time from creating the view to its first frame on screen (the basic render loop,
// so rendering is counted too), and the resident memory the open window adds. The list is virtualized: only the
// bubbles near its end are built, however long the history.

#include "viewbenchmain.h"

#include "appcoreservice.h"
#include "benchchats.h"
#include "chat/gptsingleaicontroller.h"
#include "chathistoryservice.h"
#include "locator.h"
#include "maincontroller.h"
#include "notificationservice.h"
#include "windowcontroller.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <memory>

Q_IMPORT_QML_PLUGIN(Talvora_CommonPlugin)
Q_IMPORT_QML_PLUGIN(Talvora_AccountPlugin)
Q_IMPORT_QML_PLUGIN(Talvora_MarkdownPlugin)
Q_IMPORT_QML_PLUGIN(Talvora_ChatPlugin)

using namespace talvora;
using Clock = std::chrono::steady_clock;

namespace {


// Resident memory of the process in MiB.
double residentMiB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
}

// Processes events until the window has shown a frame.
bool waitForFrame(QQuickWindow &window)
{
    bool swapped = false;
    const auto connection = QObject::connect(&window, &QQuickWindow::frameSwapped, [&] { swapped = true; });
    window.update();
    QElapsedTimer timer;
    timer.start();
    while (!swapped && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    QObject::disconnect(connection);
    return swapped;
}

// The services a chat window needs, with a user box in a temporary folder.
struct Services {
    QTemporaryDir dir;
    Services()
    {
        qputenv("TALVORA_BOX_DIR", dir.path().toUtf8());
        auto &locator = ServiceLocator::instance();
        locator.clear();
        locator.put(std::make_unique<NotificationService>());
        locator.put(std::make_unique<MainController>());
        auto *core = locator.put(std::make_unique<AppCoreService>());
        QCoro::waitFor(core->initUserBox(QStringLiteral("benchUser")));
        locator.put(std::make_unique<ChatHistoryService>())->init();
    }
    ~Services()
    {
        ServiceLocator::instance().clear();
        qunsetenv("TALVORA_BOX_DIR");
    }
};

// A window over a controller whose history holds the archived conversations and whose current conversation the
// last one; built outside the measurement.
std::unique_ptr<ChatWindow> makeWindow(int conversations)
{
    Json row{{"defaultTitle", "Long Chat"}, {"emojiIcon", "📚"}, {"tips", "Ask anything."}};
    auto controller = std::make_unique<GPTSingleAIController>(AIControllerConfig::fromJson(row).config);
    std::vector<Conversation> history;
    history.reserve(size_t(conversations - 1));
    for (int i = 0; i < conversations - 1; ++i)
        history.push_back(bench::shortConversation(i));
    controller->history()->resetTo(std::move(history));
    controller->messageList().resetTo(bench::shortConversation(conversations - 1));
    return std::make_unique<ChatWindow>(std::move(controller));
}

// Argument: the number of stored messages (a multiple of 100).
void BM_OpenChatWindow(benchmark::State &state)
{
    const int conversations = int(state.range(0)) / bench::kMessagesPerConversation;
    Services services;
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Talvora/Chat/ChatWindow.qml")));
    if (component.isError()) {
        state.SkipWithError(qPrintable(component.errorString()));
        return;
    }
    double addedMiB = 0;      // the increase of the last open
    double firstAddedMiB = -1; // the first open also loads the views' types, fonts and style
    double delegates = 0;
    double firstOpenMs = -1; // the first open also compiles the views' types
    double endDistance = -1; // how far the first frame is from the list's end
    for (auto _ : state) {
        std::unique_ptr<ChatWindow> chat = makeWindow(conversations);
        QQuickWindow window;
        window.resize(900, 800);
        window.show();
        waitForFrame(window); // an empty first frame: the window itself is not measured

        const double before = residentMiB();
        const auto started = Clock::now();
        QObject *object = component.createWithInitialProperties(
            {{QStringLiteral("chatWindow"), QVariant::fromValue<QObject *>(chat.get())}});
        auto *view = qobject_cast<QQuickItem *>(object);
        if (!view) {
            state.SkipWithError(qPrintable(component.errorString()));
            return;
        }
        view->setParentItem(window.contentItem());
        view->setSize(window.size());
        if (!waitForFrame(window)) {
            state.SkipWithError("no frame");
            return;
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        state.SetIterationTime(seconds);
        if (firstOpenMs < 0)
            firstOpenMs = seconds * 1000;
        addedMiB = residentMiB() - before;
        if (firstAddedMiB < 0)
            firstAddedMiB = addedMiB;
        QVariant distance;
        QMetaObject::invokeMethod(view, "distanceToEnd", Q_RETURN_ARG(QVariant, distance));
        endDistance = distance.toDouble();
        // Rows that have a delegate (the list's visible rows and its cache).
        auto *list = view->findChild<QQuickItem *>(QStringLiteral("chatMessageList"));
        auto *content = list ? list->property("contentItem").value<QQuickItem *>() : nullptr;
        delegates = 0;
        for (QQuickItem *child : content ? content->childItems() : QList<QQuickItem *>())
            delegates += child->objectName() == QLatin1String("chatFeedRow") ? 1 : 0;
        state.counters["rows"] = list ? list->property("count").toDouble() : 0;

        delete view;
        window.close();
        QCoreApplication::processEvents();
    }
    state.counters["added_rss_MiB"] = addedMiB;
    state.counters["first_added_rss_MiB"] = firstAddedMiB;
    state.counters["rss_MiB"] = residentMiB();
    state.counters["delegates"] = delegates;
    state.counters["first_open_ms"] = firstOpenMs;
    state.counters["end_distance_px"] = endDistance;
}

BENCHMARK(BM_OpenChatWindow)
    ->ArgName("messages")
    ->Arg(10000)
    ->Arg(100)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

} // namespace

TALVORA_VIEW_BENCHMARK_MAIN()
