// The open chat windows: the start step per platform, opening and selecting windows, the shown window after a
// removal, new chats from the template and from presets, the window of a deleted configuration, the panel flags,
// and a sign-out.
#include "support/pinserver.h"
#include "appcoreservice.h"
#include "backend/parseclient.h"
#include "chat/gptsingleaicontroller.h"
#include "chat/mjsingleaicontroller.h"
#include "chathistoryservice.h"
#include "i18n/apptranslations.h"
#include "locator.h"
#include "maincontroller.h"
#include "notificationservice.h"
#include "openaiservice.h"
#include "platform.h"
#include "time/timesource.h"
#include "windowcontroller.h"

#include <QCoro/QCoroTask>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace talvora;
using test::PinServer;
using Json = nlohmann::ordered_json;

Q_DECLARE_METATYPE(talvora::Platform)

namespace {


// A client that is never asked: the windows here send nothing.
class IdleApi : public OpenAIApi {
public:
    std::shared_ptr<openai::ChatCompletionStream> onChatCompletionSSE(const openai::ChatCompletionRequest &,
                                                                      const QString &) override
    {
        return std::make_shared<openai::ChatCompletionStream>();
    }
    QCoro::Task<openai::ApiResult<openai::ImageGenerationResponse>> createImage(openai::ImageGenerationRequest) override
    {
        co_return openai::ApiResult<openai::ImageGenerationResponse>{};
    }
    void cancel() override {}
};

Json pinRow(const std::string &key, const std::string &title, const char *serviceType = "chatGPT")
{
    return Json{{"className", "defaultPin"}, {"objectId", "o" + key}, {"defaultTitle", title},
                {"serviceType", serviceType}, {"uniqueKey", key},     {"lastMessageTime", 100}};
}

Json templateRow()
{
    Json row = pinRow("tmpl-0001", "");
    row["emojiIcon"] = "🧠";
    row["describe"] = "From the template";
    row["isTemplate"] = true;
    return row;
}

} // namespace

class WindowControllerTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir;
    PinServer *server = nullptr;
    AppCoreService *core = nullptr;
    ChatHistoryService *chatHistory = nullptr;

    // Signs a user in: their box, their configurations (the pinned rows on a first launch), the chat service.
    void signIn(const QString &objectId)
    {
        QVERIFY(QCoro::waitFor(core->initUserBox(objectId)));
        auto &locator = ServiceLocator::instance();
        chatHistory = locator.put(std::make_unique<ChatHistoryService>());
        chatHistory->init();
        locator.put(std::make_unique<OpenAIService>(std::make_unique<IdleApi>(), [] { return QString(); }));
    }

    void loadPins(const Json &rows)
    {
        server->pinRows = rows;
        QCoro::waitFor(core->loadDefaultPinList());
    }

    std::shared_ptr<AIControllerConfig> listed(int row) const { return chatHistory->configList()->at(row); }

    QStringList windowKeys(WindowController &windows) const
    {
        QStringList keys;
        for (int i = 0; i < windows.chatWindowList()->count(); ++i)
            keys << windows.chatWindowList()->get(i)->key();
        return keys;
    }

private Q_SLOTS:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        qputenv("TALVORA_BOX_DIR", dir->path().toUtf8());
        setTimeSource(std::make_shared<ManualTimeSource>());
        Translator::instance().setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
        auto &locator = ServiceLocator::instance();
        locator.put(std::make_unique<NotificationService>());
        server = static_cast<PinServer *>(locator.put<ParseClient>(std::make_unique<PinServer>()));
        core = locator.put(std::make_unique<AppCoreService>());
        locator.put(std::make_unique<MainController>());
        setCurrentPlatform(Platform::Windows);
    }

    void cleanup()
    {
        ServiceLocator::instance().clear();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        setTimeSource(nullptr);
        dir.reset();
        qunsetenv("TALVORA_BOX_DIR");
    }

    // macOS and Windows open the first configuration at start; other platforms nothing. A second registration
    // hands back the same controller without running the start step again.
    void startStep_data()
    {
        QTest::addColumn<Platform>("platform");
        QTest::addColumn<QStringList>("windows");

        const QStringList first{QStringLiteral("Pin-a")};
        QTest::newRow("Windows") << Platform::Windows << first;
        QTest::newRow("macOS") << Platform::MacOS << first;
        QTest::newRow("Linux (compact)") << Platform::Linux << QStringList();
        QTest::newRow("Android") << Platform::Android << QStringList();
    }

    void startStep()
    {
        QFETCH(Platform, platform);
        QFETCH(QStringList, windows);
        setCurrentPlatform(platform);
        loadPins(Json::array({pinRow("Pin-a", "A"), pinRow("Pin-b", "B"), pinRow("Pin-c", "C")}));
        signIn(QStringLiteral("userA"));

        WindowController *controller = WindowController::registerWindowController();
        QCOMPARE(windowKeys(*controller), windows);
        QCOMPARE(controller->currentIndex(), 0);
        QCOMPARE(WindowController::registerWindowController(), controller);
        QCOMPARE(windowKeys(*controller), windows);
        if (!windows.isEmpty())
            QCOMPARE(controller->currentWindow()->aiController()->config(), listed(0)); // the list's own element
    }

    // Selecting a configuration without a window opens one and shows it; selecting it again only switches. On
    // compact layouts every selection asks for the window's page.
    void selectWindow_data()
    {
        QTest::addColumn<Platform>("platform");
        QTest::newRow("desktop") << Platform::Windows;
        QTest::newRow("compact") << Platform::Linux;
    }

    void selectWindow()
    {
        QFETCH(Platform, platform);
        setCurrentPlatform(platform);
        loadPins(Json::array({pinRow("Pin-a", "A"), pinRow("Pin-b", "B")}));
        signIn(QStringLiteral("userA"));
        WindowController windows;
        QSignalSpy pushes(&windows, &WindowController::pushChatWindow);
        QSignalSpy indexChanges(&windows, &WindowController::currentIndexChanged);

        windows.selectWindow(listed(0));
        windows.selectWindow(listed(1));
        QCOMPARE(windowKeys(windows), (QStringList{QStringLiteral("Pin-a"), QStringLiteral("Pin-b")}));
        QCOMPARE(windows.currentIndex(), 1);
        windows.selectWindowByKey(QStringLiteral("Pin-a"));
        QCOMPARE(windows.chatWindowList()->count(), 2);
        QCOMPARE(windows.currentIndex(), 0);
        QCOMPARE(windows.currentWindow()->key(), QStringLiteral("Pin-a"));
        QCOMPARE(indexChanges.size(), 2); // 0 -> 1 -> 0: opening the first window left the index at 0
        QCOMPARE(pushes.size(), platform == Platform::Linux ? 3 : 0);
        if (!pushes.isEmpty())
            QCOMPARE(pushes.last().at(0).toInt(), 0);
    }

    // The shown window after a removal: at or after the removed position the last window becomes the shown one.
    void removeWindowAt_data()
    {
        QTest::addColumn<int>("open");    // windows A, B, C... opened
        QTest::addColumn<int>("current"); // shown before
        QTest::addColumn<int>("removed");
        QTest::addColumn<QStringList>("left");
        QTest::addColumn<int>("currentAfter");

        const QString a = QStringLiteral("Pin-a"), b = QStringLiteral("Pin-b"), c = QStringLiteral("Pin-c");
        QTest::newRow("before the shown one") << 3 << 1 << 0 << QStringList{b, c} << 1;
        QTest::newRow("after the shown one") << 3 << 1 << 2 << QStringList{a, b} << 1;
        QTest::newRow("the shown one") << 3 << 1 << 1 << QStringList{a, c} << 1;
        QTest::newRow("after the first one shown") << 3 << 0 << 2 << QStringList{a, b} << 0;
        QTest::newRow("the only one") << 1 << 0 << 0 << QStringList() << -1;
        QTest::newRow("out of range") << 2 << 1 << 5 << QStringList{a, b} << 1;
    }

    void removeWindowAt()
    {
        QFETCH(int, open);
        QFETCH(int, current);
        QFETCH(int, removed);
        QFETCH(QStringList, left);
        QFETCH(int, currentAfter);

        loadPins(Json::array({pinRow("Pin-a", "A"), pinRow("Pin-b", "B"), pinRow("Pin-c", "C")}));
        signIn(QStringLiteral("userA"));
        WindowController windows;
        for (int i = 0; i < open; ++i)
            windows.addChatWindow(listed(i));
        windows.selectWindow(listed(current));
        QPointer<BaseAIController> gone = removed < open ? windows.chatWindowList()->get(removed)->aiController()
                                                         : nullptr;

        windows.removeWindowAt(removed);
        QCOMPARE(windowKeys(windows), left);
        QCOMPARE(windows.currentIndex(), currentAfter);
        if (gone) {
            QVERIFY(!gone->isRecording()); // dropped with the window: its recording ends at once
            QTRY_VERIFY(gone.isNull());
        }
        // After the last window went, the next one opened is shown.
        if (left.isEmpty()) {
            windows.addChatWindow(listed(2));
            QCOMPARE(windows.currentIndex(), 0);
        }
    }

    // A new chat: from the server's template, or an empty map when there is none, or a preset row; inserted after
    // the pinned configurations, opened and shown, with the controller of its service type.
    void createChat_data()
    {
        QTest::addColumn<bool>("withTemplate");
        QTest::addColumn<Json>("map"); // null: no map given
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("emojiIcon");
        QTest::addColumn<bool>("drawing");

        QTest::newRow("no template row") << false << Json() << QStringLiteral("New Chat") << QStringLiteral("😄")
                                         << false;
        QTest::newRow("the template row") << true << Json() << QStringLiteral("New Chat") << QStringLiteral("🧠")
                                          << false;
        QTest::newRow("a drawing preset")
            << true << Json{{"defaultTitle", "Sketch"}, {"serviceType", "midJourney"}, {"uniqueKey", ""}}
            << QStringLiteral("Sketch") << QStringLiteral("😄") << true;
        QTest::newRow("an empty service type")
            << false << Json{{"defaultTitle", "Plain"}, {"serviceType", ""}} << QStringLiteral("Plain")
            << QStringLiteral("😄") << false;
    }

    void createChat()
    {
        QFETCH(bool, withTemplate);
        QFETCH(Json, map);
        QFETCH(QString, title);
        QFETCH(QString, emojiIcon);
        QFETCH(bool, drawing);

        Json pins = Json::array({pinRow("Pin-a", "A"), pinRow("Pin-b", "B")});
        if (withTemplate)
            pins.push_back(templateRow());
        loadPins(pins);
        signIn(QStringLiteral("userA"));
        WindowController windows;
        windows.addChatWindow(listed(0));

        QVERIFY(map.is_null() ? windows.createChat() : windows.createChat(map));
        QCOMPARE(windows.chatWindowList()->count(), 2);
        QCOMPARE(windows.currentIndex(), 1);
        BaseAIController *controller = windows.currentWindow()->aiController();
        QCOMPARE(controller->config(), listed(2)); // after the two pinned ones
        QCOMPARE(controller->title(), title);
        QCOMPARE(controller->emojiIcon(), emojiIcon);
        QCOMPARE(bool(qobject_cast<MJSingleAIController *>(controller)), drawing);
        QCOMPARE(bool(qobject_cast<GPTSingleAIController *>(controller)), !drawing);
        QVERIFY(!controller->config()->uniqueKey().isEmpty());
        QVERIFY(controller->config()->uniqueKey() != QLatin1String("tmpl-0001")); // the template's key is dropped
        if (!map.is_null() && map.contains("serviceType"))
            QCOMPARE(controller->config()->serviceType, QString::fromStdString(map["serviceType"]));
        else
            QCOMPARE(controller->config()->serviceType, QStringLiteral("chatGPT"));
    }

    // A preset whose row carries a fixed key that is open already is shown in its window, not opened twice (two
    // controllers would record over each other). A row that is not a configuration opens nothing.
    void createChatOfAnOpenPresetAndOfABadRow()
    {
        loadPins(Json::array({pinRow("Pin-a", "A")}));
        signIn(QStringLiteral("userA"));
        WindowController windows;
        const Json preset{{"defaultTitle", "Fixed"}, {"uniqueKey", "preset-1"}};
        QVERIFY(windows.createChat(preset));
        windows.addChatWindow(listed(0));
        QCOMPARE(windows.currentIndex(), 1);
        QVERIFY(windows.createChat(preset));
        QCOMPARE(windowKeys(windows), (QStringList{QStringLiteral("preset-1"), QStringLiteral("Pin-a")}));
        QCOMPARE(windows.currentIndex(), 0);
        QCOMPARE(chatHistory->configList()->count(), 2);

        QVERIFY(!windows.createChat(Json{{"prompt", 7}}));
        QCOMPARE(chatHistory->configList()->count(), 2);
        QCOMPARE(windows.chatWindowList()->count(), 2);
    }

    // A preset row is passed on exactly as the server sent it (its whole numbers stay integers); a row that is not
    // there starts nothing.
    void createChatFromPreset()
    {
        loadPins(Json::array({pinRow("Pin-a", "A")}));
        server->popularRows = Json::array({Json{{"group", "Popular"},
                                                {"defaultTitle", "Preset"},
                                                {"uniqueKey", "popular-1"},
                                                {"defaultSendMessageCount", 3},
                                                {"parameterlist", Json{{"maxToken", 2000}, {"n", 1}}}}});
        QCoro::waitFor(core->loadPopularList());
        signIn(QStringLiteral("userA"));
        WindowController windows;
        QVERIFY(!windows.createChatFromPreset(1));
        QVERIFY(!windows.createChatFromPreset(-1));
        QCOMPARE(windows.chatWindowList()->count(), 0);
        QVERIFY(windows.createChatFromPreset(0));
        QCOMPARE(windowKeys(windows), QStringList{QStringLiteral("popular-1")});
        QCOMPARE(windows.currentWindow()->aiController()->config()->defaultSendMessageCount, 3);

        // The chat list deletes by key: the window closes with its configuration.
        QVERIFY(!chatHistory->deleteConfigByKey(QStringLiteral("no-such-key")));
        QVERIFY(chatHistory->deleteConfigByKey(QStringLiteral("popular-1")));
        QCOMPARE(windows.chatWindowList()->count(), 0);
        QCOMPARE(chatHistory->configList()->indexOfKey(QStringLiteral("popular-1")), -1);
    }

    // The discover page's rows: asked first whether a row becomes a chat (a row, a valid configuration, a signed-in
    // chat list), then started as the server sent it; a row that cannot become a chat inserts nothing.
    void createChatFromDiscover()
    {
        loadPins(Json::array({pinRow("Pin-a", "A")}));
        server->popularRows = Json::array({Json{{"group", "Writing"},
                                                {"defaultTitle", "Editor"},
                                                {"uniqueKey", "discover-1"},
                                                {"defaultSendMessageCount", 3}},
                                           Json{{"group", "Writing"}, {"defaultTitle", 42}}});
        QCoro::waitFor(core->loadDiscoverList());
        WindowController windows;
        QVERIFY(!windows.canCreateChatFromDiscover(0)); // nobody signed in: no chat list to put it in
        signIn(QStringLiteral("userA"));
        QVERIFY(windows.canCreateChatFromDiscover(0));
        QVERIFY(!windows.canCreateChatFromDiscover(1));
        QVERIFY(!windows.canCreateChatFromDiscover(2));
        QVERIFY(!windows.canCreateChatFromDiscover(-1));

        QVERIFY(!windows.createChatFromDiscover(1));
        QCOMPARE(chatHistory->configList()->count(), 1);
        QCOMPARE(windows.chatWindowList()->count(), 0);
        QVERIFY(windows.createChatFromDiscover(0));
        QCOMPARE(windowKeys(windows), QStringList{QStringLiteral("discover-1")});
        QCOMPARE(windows.currentWindow()->aiController()->config()->defaultSendMessageCount, 3);
        QCOMPARE(chatHistory->configList()->count(), 2);
    }

    // Deleting a configuration closes its window.
    void deletingAConfigurationClosesItsWindow()
    {
        loadPins(Json::array({pinRow("Pin-a", "A"), pinRow("Pin-b", "B")}));
        signIn(QStringLiteral("userA"));
        WindowController windows;
        windows.addChatWindow(listed(0));
        windows.addChatWindow(listed(1));
        chatHistory->deleteConfig(*listed(0));
        QCOMPARE(windowKeys(windows), QStringList{QStringLiteral("Pin-b")});
        QCOMPARE(windows.currentIndex(), 0);
        chatHistory->deleteConfig(*listed(0)); // Pin-b
        QCOMPARE(windows.chatWindowList()->count(), 0);
        QCOMPARE(windows.currentIndex(), -1);
    }

    // The screens ask for the registered controller again and again; a controller made and dropped meanwhile
    // (a second registration, a short-lived one) never takes the registered controller's window closing with it.
    void deletingStillClosesAfterRepeatedRegistrations()
    {
        loadPins(Json::array({pinRow("Pin-a", "A"), pinRow("Pin-b", "B")}));
        signIn(QStringLiteral("userA"));
        WindowController *windows = WindowController::registerWindowController();
        QCOMPARE(WindowController::registerWindowController(), windows);
        { WindowController shortLived; }
        windows->addChatWindow(listed(1));
        const int open = windows->chatWindowList()->count();
        chatHistory->deleteConfig(*listed(1));
        QCOMPARE(windows->chatWindowList()->count(), open - 1);
        QCOMPARE(windows->chatWindowList()->indexOfKey(QStringLiteral("Pin-b")), -1);
    }

    void togglePanel_data()
    {
        QTest::addColumn<Platform>("platform");
        QTest::addColumn<QString>("tab");
        QTest::addColumn<bool>("editorOpen");
        QTest::addColumn<int>("editorPages");

        QTest::newRow("desktop, Config") << Platform::Windows << QStringLiteral("Config") << false << 0;
        QTest::newRow("desktop, Editor") << Platform::MacOS << QStringLiteral("Editor") << false << 0;
        QTest::newRow("compact, Config") << Platform::Linux << QStringLiteral("Config") << false << 1;
        QTest::newRow("compact, Editor") << Platform::Android << QStringLiteral("Editor") << true << 0;
        QTest::newRow("compact, another tab") << Platform::Linux << QStringLiteral("Skills") << false << 0;
    }

    void togglePanel()
    {
        QFETCH(Platform, platform);
        QFETCH(QString, tab);
        QFETCH(bool, editorOpen);
        QFETCH(int, editorPages);
        setCurrentPlatform(platform);
        loadPins(Json::array({pinRow("Pin-a", "A"), pinRow("Pin-b", "B")}));
        signIn(QStringLiteral("userA"));
        WindowController windows;
        windows.addChatWindow(listed(0));
        windows.addChatWindow(listed(1));
        QSignalSpy pages(&windows, &WindowController::pushEditConfigPage);

        windows.togglePanel(tab);
        QCOMPARE(windows.panelOpen(), true);
        QCOMPARE(windows.editorOpen(), editorOpen);
        QCOMPARE(pages.size(), editorPages);
        if (editorPages)
            QCOMPARE(pages.front().at(0).toInt(), 1);
        windows.togglePanel(tab);
        QCOMPARE(windows.panelOpen(), false);
        QCOMPARE(windows.editorOpen(), false);
    }

    // A sign-out closes the windows; the next user's sign-in finds the same controller, whose start step opens that
    // user's first chat, and nothing of the first user's windows.
    void signOutAndAnotherUser()
    {
        loadPins(Json::array({pinRow("Pin-a", "A")}));
        signIn(QStringLiteral("userA"));
        WindowController *windows = WindowController::registerWindowController();
        QCOMPARE(windows->chatWindowList()->count(), 1);
        QPointer<BaseAIController> first = windows->currentWindow()->aiController();
        first->send(QStringLiteral("only for A"));
        windows->togglePanel(QStringLiteral("Config"));

        ServiceLocator::instance().find<MainController>()->endUserServices();
        QCOMPARE(windows->chatWindowList()->count(), 0);
        QVERIFY(!windows->panelOpen());
        QVERIFY(!ServiceLocator::instance().isRegistered<OpenAIService>());
        QTRY_VERIFY(first.isNull());

        signIn(QStringLiteral("userB"));
        QCOMPARE(WindowController::registerWindowController(), windows);
        QCOMPARE(windows->chatWindowList()->count(), 1);
        QCOMPARE(windows->currentIndex(), 0);
        BaseAIController *second = windows->currentWindow()->aiController();
        QCOMPARE(second->config(), listed(0));
        QCOMPARE(second->conversation().size(), 0); // B's own conversation of the same preset
    }
};

QTEST_GUILESS_MAIN(WindowControllerTest)
#include "test_windowcontroller.moc"
