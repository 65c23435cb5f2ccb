/*
 * Start-up tests register Settings, NotificationService, a ParseHttpClient with in-memory
 * credentials and MainController in the ServiceLocator, then run initServices and check what
 * AppCoreService holds once the controller reports ready. They cover the configuration call and
 * its parameters, pinned presets and the popular and discover lists, and server values of
 * unexpected types. They also cover an unreachable backend with its retry waits and toasts,
 * teardown while a retrying read waits on a manual clock, and naming of user box files. cleanup
 * clears the locator, the time source, the platform variable and the dev knobs after each test, so
 * every test registers its services afresh.
 */
#include "appcoreservice.h"
#include "backend/credentialstore.h"
#include "backend/parsehttpclient.h"
#include "backend/retry.h"
#include "i18n/apptranslations.h"
#include "locator.h"
#include "maincontroller.h"
#include "notificationservice.h"
#include "settings.h"
#include "support/devcontrol.h"
#include "support/jsoncompare.h"
#include "support/logcapture.h"
#include "support/testenv.h"
#include "support/testhelpers.h"
#include "time/timesource.h"

#include <QCoro/QCoroTask>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>

using namespace talvora;
using test::toastTexts;

namespace {

// Rows of a class as the client reads them, fetched directly for comparison.
Json rowsOf(const QString &className)
{
    // Needs registerServices to have run. A failed read yields an empty array, which makes the
    // comparisons fail instead of crashing.
    auto *client = ServiceLocator::instance().find<ParseClient>();
    const ParseResponse response = QCoro::waitFor(client->getAll(className));
    return response.success ? response.result : Json::array();
}


} // namespace

class StartupTest : public QObject {
    Q_OBJECT

private:
    // Filled once in initTestCase; tests copy it when they need a different server address.
    Settings backend;
    MainController *controller = nullptr;
    NotificationService *notifications = nullptr;

    // put returns the registered object while the locator keeps ownership. The client is
    // registered under ParseClient so that find<ParseClient> locates it.
    void registerServices(const Settings &settings)
    {
        auto &locator = ServiceLocator::instance();
        locator.put(std::make_unique<Settings>(settings));
        notifications = locator.put(std::make_unique<NotificationService>());
        locator.put<ParseClient>(std::make_unique<ParseHttpClient>(std::make_shared<MemoryCredentialStore>()));
        controller = locator.put(std::make_unique<MainController>());
    }

    void startAndWaitUntilReady()
    {
        // The task is kept in a local so it stays alive while the event loop runs until the
        // controller reports ready, for up to 20 seconds.
        auto task = initServices(controller);
        QTRY_VERIFY_WITH_TIMEOUT(controller->servicesReady(), 20000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Keeps standard paths in their test locations, so runs do not touch real user folders.
        QStandardPaths::setTestModeEnabled(true);
        // English strings, so the toast texts can be compared literally.
        Translator::instance().setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
        QVERIFY(test::backendSettings(&backend));
    }

    void cleanup()
    {
        qunsetenv("TALVORA_PLATFORM");
        ServiceLocator::instance().clear();
        setTimeSource(nullptr);
        test::resetDevKnobs();
    }

    void readyWithServerConfigurationAndPresets()
    {
        test::LogCapture log;
        // The layout chosen for the run is not the system the server is told about.
        qputenv("TALVORA_PLATFORM", "windows");
        registerServices(backend);
        startAndWaitUntilReady();

        auto *core = ServiceLocator::instance().find<AppCoreService>();
        // The configuration call carried the six package and platform texts, in order.
        const QStringList params = log.linesStartingWith(QStringLiteral("getAppConfig params: "));
        QCOMPARE(params.size(), 1);
        // mid(21) skips the 21-character "getAppConfig params: " prefix and leaves only the JSON.
        const Json sent = Json::parse(params.first().mid(21).toStdString());
        QStringList keys;
        // Key order is checked as well as the key names, and every value must be a string.
        for (const auto &[key, value] : sent.items()) {
            keys << QString::fromStdString(key);
            QVERIFY(value.is_string());
        }
        QCOMPARE(keys, (QStringList{"version", "appName", "buildNumber", "packageName", "operatingSystem",
                                    "operatingSystemVersion"}));
        JSON_COMPARE(sent["operatingSystem"], Json("linux"));

        // The whole answer and its three sub-maps, which are the maps inside the answer.
        const Json &config = core->appConfig();
        QVERIFY(config.at("requireInvite").is_boolean());
        for (const char *key : {"tips", "proInfo", "copywriting"})
            QVERIFY2(config.at(key).is_object() && !config.at(key).empty(), key);
        JSON_COMPARE(core->tips(), config.at("tips"));
        JSON_COMPARE(core->proInfo(), config.at("proInfo"));
        JSON_COMPARE(core->copywriting(), config.at("copywriting"));
        QSignalSpy configChanged(core, &AppCoreService::appConfigChanged);
        // Writes into the tips map inside appConfig and must emit appConfigChanged exactly once.
        core->setTipsValue(QStringLiteral("show"), false);
        JSON_COMPARE(core->appConfig().at("tips").at("show"), Json(false));
        QCOMPARE(configChanged.count(), 1);
        QVERIFY(!core->version().isEmpty());

        // Pinned presets: every row in order; the template is the row marked so, with its identity set to null.
        const Json pins = rowsOf(QStringLiteral("defaultPin"));
        QVERIFY(pins.size() >= 2);
        JSON_COMPARE(core->defaultPinList(), pins);
        // Rows keep the client's key order, with className first.
        QCOMPARE(QString::fromStdString(pins.front().begin().key()), QStringLiteral("className"));
        Json expectedTemplate = Json::object();
        for (const Json &row : pins) {
            if (row.value("isTemplate", false) == true) {
                expectedTemplate = row;
                expectedTemplate["uniqueKey"] = nullptr;
            }
        }
        QVERIFY(!expectedTemplate.empty());
        JSON_COMPARE(core->templateConfig(), expectedTemplate);
        QVERIFY(core->templateConfig().contains("uniqueKey"));
        // The pinned list keeps the template row's own identity.
        for (const Json &row : core->defaultPinList())
            QVERIFY(row.at("uniqueKey").is_string());

        // The two lists load after the gate opened.
        const Json popular = rowsOf(QStringLiteral("popular"));
        Json expectedPopular = Json::array();
        for (const Json &row : popular) {
            if (row.value("group", std::string()) == "Popular")
                expectedPopular.push_back(row);
        }
        QVERIFY(!expectedPopular.empty());
        // Some rows must be filtered out, or this check could not tell the two lists apart.
        QVERIFY(expectedPopular.size() < popular.size());
        // QTRY, because the lists load asynchronously after the gate opened.
        QTRY_VERIFY(core->discoverList() == popular);
        QTRY_VERIFY(core->popularList() == expectedPopular);
        // With a reachable backend no read is retried.
        QVERIFY(log.linesStartingWith(QStringLiteral("Parse Retry: ")).isEmpty());
    }

    void serverDataOfUnexpectedTypesIsIgnored()
    {
        // tips is a string, proInfo an array, copywriting null, plus an extra key nobody reads.
        Json odd = Json::object();
        odd["requireInvite"] = false;
        odd["tips"] = "not a map";
        odd["proInfo"] = Json::array({1, 2});
        odd["copywriting"] = nullptr;
        odd["extra"] = 3;
        // The dev control endpoint makes the backend answer getConfigs with this object; a null
        // reply means it was refused.
        QVERIFY(!test::devControl(QStringLiteral("POST"), QStringLiteral("/configs"), {{"result", odd}}).is_null());

        test::LogCapture log;
        registerServices(backend);
        startAndWaitUntilReady();

        auto *core = ServiceLocator::instance().find<AppCoreService>();
        // The whole answer is kept as sent, while each sub-map accessor falls back to an empty
        // object; a warning is checked only for the string and the array.
        JSON_COMPARE(core->appConfig(), odd);
        JSON_COMPARE(core->tips(), Json::object());
        JSON_COMPARE(core->proInfo(), Json::object());
        JSON_COMPARE(core->copywriting(), Json::object());
        QVERIFY(log.contains(QStringLiteral("\"tips\" is not a map")));
        QVERIFY(log.contains(QStringLiteral("\"proInfo\" is not a map")));
        // A notice change has nowhere to go and does not invent one.
        core->setTipsValue(QStringLiteral("show"), false);
        JSON_COMPARE(core->appConfig(), odd);
    }

    void backendDownStillReachesReady()
    {
        Settings down = backend;
        // Nothing listens on this port, so every request fails to connect.
        down.serverUrl = QStringLiteral("http://127.0.0.1:%1/parse").arg(test::closedLoopbackPort());
        // The accelerated clock records every wait requested, so the retry schedule can be checked
        // without real delays.
        auto clock = std::make_shared<AcceleratedTimeSource>(1000.0);
        setTimeSource(clock);
        registerServices(down);
        QSignalSpy toasts(notifications, &NotificationService::toast);

        int toastsAtReady = -1;
        std::vector<std::chrono::milliseconds> waitsAtReady;
        // Takes snapshots at the moment readiness changes, so that later retries and toasts do not
        // blur what happened before ready.
        connect(controller, &MainController::servicesReadyChanged, this, [&] {
            toastsAtReady = static_cast<int>(toasts.count());
            waitsAtReady = clock->requestedWaits();
        });
        startAndWaitUntilReady();
        // getConfigs and defaultPin each waited 1 + 2 + 3 + 4 + 5 seconds before giving up, at the same time.
        std::vector<std::chrono::milliseconds> expected;
        for (int s = 1; s <= 5; ++s) {
            for (int read = 0; read < 2; ++read)
                expected.emplace_back(std::chrono::seconds(s));
        }
        // Sorted, because the two reads retry concurrently and interleave their waits.
        std::sort(waitsAtReady.begin(), waitsAtReady.end());
        QCOMPARE(waitsAtReady, expected);

        // Exactly two toasts came before ready: the configuration failure and the discoverList
        // one.
        QCOMPARE(toastsAtReady, 2);
        const QStringList beforeReady = toastTexts(toasts).mid(0, 2);
        QVERIFY(beforeReady.at(0).contains(QStringLiteral("----")));
        QCOMPARE(beforeReady.at(1), QStringLiteral("Get discoverList config error!"));

        // The two list loads fail after the gate opened, each with its own toast.
        QTRY_COMPARE_WITH_TIMEOUT(toasts.count(), 4, 10000);
        QStringList after = toastTexts(toasts).mid(2);
        after.sort();
        QCOMPARE(after, (QStringList{"Get discoverList config error!", "Get popular config error!"}));

        auto *core = ServiceLocator::instance().find<AppCoreService>();
        // After every failure the config is empty and both lists are empty.
        JSON_COMPARE(core->appConfig(), Json::object());
        QVERIFY(core->defaultPinList().empty());
        QVERIFY(core->popularList().empty());
    }

    // The server cannot be reached and a read waits to be sent again when its service, its client or both are
    // destroyed (the program quits, a test tears its services down): nothing more is sent, nothing runs on what is
    // gone, and the read ends; a service that stays hears that its read failed.
    void servicesGoneWhileAReadWaits_data()
    {
        // Four operations times three teardown choices, plus two start-up rows, make 14 rows;
        // start-up has no client-only row.
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("serviceGoes");
        QTest::addColumn<bool>("clientGoes");
        for (const char *operation : {"getAppConfig", "loadDefaultPinList", "loadPopularList", "loadDiscoverList"}) {
            QTest::addRow("%s, service goes", operation) << QString::fromLatin1(operation) << true << false;
            QTest::addRow("%s, client goes", operation) << QString::fromLatin1(operation) << false << true;
            QTest::addRow("%s, both go", operation) << QString::fromLatin1(operation) << true << true;
        }
        QTest::newRow("start-up, service goes") << "start-up" << true << false;
        QTest::newRow("start-up, both go") << "start-up" << true << true;
    }

    void servicesGoneWhileAReadWaits()
    {
        QFETCH(QString, operation);
        QFETCH(bool, serviceGoes);
        QFETCH(bool, clientGoes);
        // The manual clock never advances on its own, so a failed read stays parked in its wait
        // until the test acts.
        auto clock = std::make_shared<ManualTimeSource>();
        setTimeSource(clock);
        Settings down = backend;
        down.serverUrl = QStringLiteral("http://127.0.0.1:%1/parse").arg(test::closedLoopbackPort());
        registerServices(down);
        auto &locator = ServiceLocator::instance();

        const bool startUp = operation == QLatin1String("start-up");
        std::optional<QCoro::Task<void>> task;
        if (startUp) {
            task = initServices(controller);
        } else {
            // A single operation needs the service registered directly and its Parse setup awaited
            // before the call.
            auto *core = locator.put(std::make_unique<AppCoreService>());
            QCoro::waitFor(core->initParse());
            const QHash<QString, std::function<QCoro::Task<void>()>> operations{
                {"getAppConfig", [core] { return core->getAppConfig(); }},
                {"loadDefaultPinList", [core] { return core->loadDefaultPinList(); }},
                {"loadPopularList", [core] { return core->loadPopularList(); }},
                {"loadDiscoverList", [core] { return core->loadDiscoverList(); }},
            };
            // The operation names in the data rows all match keys of this table.
            task = operations.value(operation)();
        }
        // Every read started has failed once and waits (start-up sends two at once).
        const int reads = startUp ? 2 : 1;
        // Two reads at start-up, one otherwise, all waiting, and no time has passed yet.
        QTRY_COMPARE(clock->pendingCount(), reads);
        QCOMPARE(clock->elapsed().count(), 0);

        // Runs the removal while the reads wait, then reports the retry log lines, the number of
        // reads that gave up, and the toasts shown.
        const test::AfterTeardown after = test::tearDownWhileReadsWait(*clock, *notifications, [&] {
            if (serviceGoes)
                locator.remove<AppCoreService>();
            if (clientGoes)
                locator.remove<ParseClient>();
        });
        // The task finished instead of hanging on a service or client that is gone.
        QVERIFY(task->isReady());
        QCOMPARE(after.retryLines, QStringList());
        QCOMPARE(after.givenUp, reads);
        // Only a service that is still there tells the user.
        QCOMPARE(after.toasts, serviceGoes ? 0 : 1);
        // A start-up cut short never reports the services as ready.
        if (startUp)
            QVERIFY(!controller->servicesReady());
    }

    void userBoxNamesOnlyLettersAndDigits_data()
    {
        QTest::addColumn<QString>("objectId");
        QTest::addColumn<bool>("opens");
        // Only an id made purely of letters and digits opens a box; separators, dots, line feeds
        // and the empty string are refused.
        QTest::newRow("plain id") << "aB3xYz9Q" << true;
        QTest::newRow("parent folder") << "../evil" << false;
        QTest::newRow("separator") << "a/b" << false;
        QTest::newRow("dot") << "abc.def" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("trailing line feed") << "abc\n" << false;
        QTest::newRow("line feed inside") << "abc\ndef" << false;
    }

    void userBoxNamesOnlyLettersAndDigits()
    {
        QFETCH(QString, objectId);
        QFETCH(bool, opens);
        auto *core = ServiceLocator::instance().put(std::make_unique<AppCoreService>());
        // initUserBox returns whether the box opened, and userBox() must be non-null exactly when
        // it did.
        QCOMPARE(QCoro::waitFor(core->initUserBox(objectId)), opens);
        QCOMPARE(core->userBox() != nullptr, opens);
    }

    void boxFilesOfIdsDifferingInCaseDiffer()
    {
        // An uppercase letter becomes an underscore followed by its lowercase form, so "aB3" gives
        // "a_b3.sqlite".
        QCOMPARE(AppCoreService::boxFileName(QStringLiteral("aB3")), QStringLiteral("a_b3.sqlite"));
        QVERIFY(AppCoreService::boxFileName(QStringLiteral("aB3")) != AppCoreService::boxFileName(QStringLiteral("ab3")));
        // Even lowercased, the names still differ, so ids that differ only in case never share a
        // file on a case-insensitive file system.
        QVERIFY(AppCoreService::boxFileName(QStringLiteral("aB3")).toLower() !=
                AppCoreService::boxFileName(QStringLiteral("ab3")).toLower());
    }
};

QTEST_GUILESS_MAIN(StartupTest)
#include "test_startup.moc"
