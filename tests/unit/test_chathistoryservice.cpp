/*
 * Tests ChatHistoryService: how it copies the server's default pins on a first launch, writes its
 * configuration list into the signed-in user's storage box, inserts, deletes and re-sorts
 * configurations, keeps aside stored text it cannot read, and starts over when the user changes.
 * Before each test, init gives it a fresh temporary box directory, a manual clock that the test
 * advances by hand, a log capture, a toast spy, and services registered in the locator; cleanup
 * tears all of them down again. A PinServer is registered under the ParseClient interface, and the
 * tests fill its pinRows. Stored values are read back either through the box or straight from its
 * SQLite file over a second, read-only connection.
 */
#include "appcoreservice.h"
#include "backend/parseclient.h"
#include "chathistoryservice.h"
#include "i18n/apptranslations.h"
#include "locator.h"
#include "maincontroller.h"
#include "notificationservice.h"
#include "storage/storagebox.h"
#include "support/pinserver.h"
#include "support/jsoncompare.h"
#include "support/logcapture.h"
#include "time/timesource.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

using namespace talvora;
using test::PinServer;
using namespace std::chrono_literals;

namespace {

// Starting time of the manual clock in microseconds since the epoch; the expectations below, such
// as startMicros + 1'000'000 after a 1000 ms advance, show that lastMessageTime is kept in
// microseconds.
constexpr qint64 startMicros = 1'700'000'000'000'000;
// The error toast text expected when the stored list cannot be read; it matches only because init
// sets an English locale.
const QString unreadableToast = QStringLiteral("Some stored chats could not be read.");


// A "defaultPin" row as the backend client hands it over.
Json pinRow(const std::string &key, qint64 lastMessageTime, bool isTemplate = false)
{
    // Of these eleven fields, className, objectId, createdAt, updatedAt and group must not reach
    // the stored list, which the first-launch test checks against fifteenKeys.
    return Json{{"className", "defaultPin"},
                {"objectId", "o" + key},
                {"createdAt", "2024-01-01T00:00:00.000Z"},
                {"updatedAt", "2024-01-02T00:00:00.000Z"},
                {"defaultTitle", "Title " + key},
                {"emojiIcon", "🤖"},
                {"prompt", "You are " + key},
                {"uniqueKey", key},
                {"lastMessageTime", lastMessageTime},
                {"isTemplate", isTemplate},
                {"group", "Pinned"}};
}

// Times fall 300, 200, 100, so the first launch lists the pins as Pin-a, Pin-b, Pin-c. The sort
// test relies on these values when a newer stamp moves a pin to the top.
Json threePins() { return Json::array({pinRow("Pin-a", 300), pinRow("Pin-b", 200), pinRow("Pin-c", 100, true)}); }

// A stored entry of an unpinned chat.
Json storedEntry(const std::string &key)
{
    // Carries exactly the fifteen keys of fifteenKeys, in that order and with well-typed values,
    // so it is an element the service can read.
    return Json{{"defaultTitle", "Chat " + key}, {"describe", ""},          {"emojiIcon", "😄"},
                {"serviceType", "chatGPT"},      {"prompt", ""},            {"tips", ""},
                {"hidePrompt", ""},              {"hideFirstPrompt", false}, {"genImage", false},
                {"defaultSendMessageCount", 4},  {"incloudFirstMessage", true}, {"parameterlist", Json::object()},
                {"helper", Json::array()},       {"uniqueKey", key},        {"lastMessageTime", 50}};
}

// Compact dump() text, so that Json values can travel through QTest data columns as QByteArray and
// be parsed back in the test.
QByteArray text(const Json &json) { return QByteArray::fromStdString(json.dump()); }

// With an empty key, the tests read the uniqueKey() of the made configuration back instead of
// assuming one.
std::shared_ptr<AIControllerConfig> newConfig(const QString &key = {})
{
    return std::make_shared<AIControllerConfig>(0, QString(), true, Json::object(),
                                                AIControllerConfig::Options{.key = key});
}

// Keys in the service's current list order, which is what most expectations compare against.
QStringList keysOf(const ChatHistoryService &service)
{
    QStringList keys;
    for (const auto &config : service.configs())
        keys << config->uniqueKey();
    return keys;
}

// An element without a uniqueKey contributes an empty string instead of failing, so malformed
// stored lists can still be compared.
QStringList keysOf(const Json &list)
{
    QStringList keys;
    for (const Json &entry : list)
        keys << QString::fromStdString(entry.value("uniqueKey", std::string()));
    return keys;
}

// Compared against items() order, so this checks both the set of keys in each stored entry and
// their order.
const std::vector<std::string> fifteenKeys = {
    "defaultTitle", "describe",        "emojiIcon",     "serviceType", "prompt",       "tips",
    "hidePrompt",   "hideFirstPrompt", "genImage",      "defaultSendMessageCount",     "incloudFirstMessage",
    "parameterlist", "helper",         "uniqueKey",     "lastMessageTime"};

// The value of `key` as another connection reads it from the box's file.
std::optional<std::string> valueOnDisk(const QString &path, const std::string &key)
{
    // Stays empty when the file cannot be opened, the statement cannot be prepared, or no row
    // holds the key.
    std::optional<std::string> value;
    sqlite3 *db = nullptr;
    // A separate read-only connection sees only what the box has written to the file, not anything
    // still held in memory, which is why tests call settle before reading.
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT value FROM kv WHERE key = ?", -1, &stmt, nullptr) == SQLITE_OK) {
            // SQLITE_TRANSIENT makes SQLite copy the key text before the statement runs.
            sqlite3_bind_text(stmt, 1, key.data(), int(key.size()), SQLITE_TRANSIENT);
            // The value is built from the pointer together with column_bytes, so its length comes
            // from SQLite rather than from a terminating zero.
            if (sqlite3_step(stmt) == SQLITE_ROW)
                value.emplace(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)),
                              size_t(sqlite3_column_bytes(stmt, 0)));
        }
        // Finalize and close run on every path; both are no-ops on a null handle, and close also
        // frees a handle left by a failed open.
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return value;
}

// Lists the box keys under which the service kept unreadable stored text.
std::vector<std::string> asideKeys(const StorageBox &box)
{
    std::vector<std::string> keys;
    for (const std::string &key : box.keys()) {
        // The prefix match picks out every kept copy, whatever suffix the service appended to it.
        if (key.starts_with(ChatHistoryService::unreadablePrefix))
            keys.push_back(key);
    }
    return keys;
}

} // namespace

// Each private slot below is one test function; QTest runs init before it and cleanup after it, so
// no state passes from one test to the next.
class ChatHistoryServiceTest : public QObject {
    Q_OBJECT

private:
    // Holds each test's box files; its path is handed to the program through TALVORA_BOX_DIR.
    std::unique_ptr<QTemporaryDir> dir;
    // The service measures its 500 ms sort delay on this clock: the sort test sees the reorder
    // right after advance, without processing any events.
    std::shared_ptr<ManualTimeSource> clock;
    std::unique_ptr<test::LogCapture> log;
    // server, core and controller are owned by the ServiceLocator and become dangling after it is
    // cleared in cleanup.
    PinServer *server = nullptr;
    AppCoreService *core = nullptr;
    MainController *controller = nullptr;
    // Records every toast the NotificationService emits, as (kind, text) argument lists.
    std::unique_ptr<QSignalSpy> toasts;
    // The signed-in user's box, taken from the core after sign-in; tests read the stored list
    // through it.
    std::shared_ptr<StorageBox> box;
    QStringList closedWindows;
    QStringList listedWhenClosed;   // the list at the moment each window was closed
    // Every launched service stays alive until cleanup, so a reference from an earlier launch
    // stays usable after later launches; a vector of unique_ptr keeps each object in place when
    // the vector grows.
    std::vector<std::unique_ptr<ChatHistoryService>> launches;

    // Must run before a launch, since the first launch copies whatever the core already fetched as
    // its default pin list.
    void loadPins(const Json &rows)
    {
        server->pinRows = rows;
        // Blocks on the coroutine so the pin list is loaded before the next step.
        QCoro::waitFor(core->loadDefaultPinList());
    }

    void signIn(const QString &objectId)
    {
        // A failing QVERIFY here returns only from signIn, not from the calling test, and box is
        // then left unset.
        QVERIFY(QCoro::waitFor(core->initUserBox(objectId)));
        box = core->userBox();
    }

    // A start of the program for the signed-in user: a new service loading the box.
    ChatHistoryService &launch()
    {
        // Made without the locator, so tests can start several services against the same box.
        launches.push_back(std::make_unique<ChatHistoryService>());
        launches.back()->init();
        return *launches.back();
    }

    Json stored() const
    {
        // Null Json when nothing is stored. Json::parse throws on unparsable text, so tests call
        // stored() only after the service has repaired the list.
        const auto value = box->get(ChatHistoryService::storageKey);
        return value ? Json::parse(*value) : Json();
    }

    // Each save the service starts logs one line with this prefix, so the count of these lines is
    // the number of saves.
    int saves() const { return int(log->linesStartingWith(QStringLiteral("::: saveConfigList: ")).size()); }

    // Waits until what was written is on disk and the saves that were started have logged.
    void settle()
    {
        // The flush comes first, so that once events are processed the saved text is on disk and
        // its log line is there to count.
        QVERIFY(QCoro::waitFor(box->flushAsync()));
        QCoreApplication::processEvents();
    }

private Q_SLOTS:
    void init()
    {
        // A fresh temporary directory per test means no box carries over from one test to the
        // next.
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        qputenv("TALVORA_BOX_DIR", dir->path().toUtf8());
        clock = std::make_shared<ManualTimeSource>(
            std::chrono::system_clock::time_point{std::chrono::microseconds{startMicros}});
        // Installed before any service is made, so every stamp and delay is read from the manual
        // clock.
        setTimeSource(clock);
        Translator::instance().setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
        log = std::make_unique<test::LogCapture>();

        auto &locator = ServiceLocator::instance();
        // The spy is attached right after registration, so toasts from the first launch onward are
        // caught.
        auto *notifications = locator.put(std::make_unique<NotificationService>());
        toasts = std::make_unique<QSignalSpy>(notifications, &NotificationService::toast);
        // The cast assumes that put returns the object it was just given.
        server = static_cast<PinServer *>(locator.put<ParseClient>(std::make_unique<PinServer>()));
        core = locator.put(std::make_unique<AppCoreService>());
        controller = locator.put(std::make_unique<MainController>());
        // Records each closed window's key together with the list as it stood at that moment, so
        // tests can check that closing happens before removal.
        ChatHistoryService::setWindowCloser([this](const QString &key) {
            closedWindows << key;
            // Prefers the service registered in the locator, as in the sign-in test, and otherwise
            // uses the most recent launch.
            const auto *service = ServiceLocator::instance().tryFind<ChatHistoryService>();
            listedWhenClosed = keysOf(service ? *service : *launches.back());
        });
    }

    void cleanup()
    {
        // Cleared first, so that no service torn down below can call back into the members being
        // reset.
        ChatHistoryService::setWindowCloser({});
        // Services and the box are released before the locator and the directory, so nothing
        // outlives what it uses.
        launches.clear();
        box.reset();
        toasts.reset();
        ServiceLocator::instance().clear();
        setTimeSource(nullptr);
        log.reset();
        closedWindows.clear();
        listedWhenClosed.clear();
        // Removes the temporary box files.
        dir.reset();
        qunsetenv("TALVORA_BOX_DIR");
    }

    void firstLaunchCopiesThePinsAndWritesThem_data()
    {
        QTest::addColumn<QByteArray>("pins");
        QTest::addColumn<QStringList>("keys");
        // Pin-c is a template, and it is still copied into the list.
        QTest::newRow("three pins, one the template") << text(threePins()) << QStringList{"Pin-a", "Pin-b", "Pin-c"};
        // With no pins the list starts empty, and an empty array is still written.
        QTest::newRow("no pins") << text(Json::array()) << QStringList{};
    }

    void firstLaunchCopiesThePinsAndWritesThem()
    {
        QFETCH(QByteArray, pins);
        QFETCH(QStringList, keys);
        loadPins(Json::parse(pins.toStdString()));
        signIn(QStringLiteral("userA"));
        // A first launch is one with no stored list under storageKey.
        QVERIFY(!box->contains(ChatHistoryService::storageKey));

        ChatHistoryService &first = launch();
        QCOMPARE(keysOf(first), keys);
        QCOMPARE(first.configList()->rowCount(), int(keys.size()));
        // Exactly one first-launch line, whether or not there were any pins.
        QCOMPARE(log->linesStartingWith(
                         QStringLiteral("ChatHistoryService: firstLaunchInit: appService.defaultPinList:")).size(),
                 1);
        // The init line begins with the number of configurations loaded.
        QCOMPARE(log->linesStartingWith(QStringLiteral("::: ChatHistoryService init: %1 ").arg(keys.size())).size(), 1);

        // The stored value: an array of the fifteen keys in their order, nothing of the server row besides.
        const Json list = stored();
        // The service's own write lands in the box at once; settle is needed only for the file and
        // the log.
        QVERIFY(list.is_array());
        QCOMPARE(keysOf(list), keys);
        for (const Json &entry : list) {
            std::vector<std::string> entryKeys;
            for (const auto &item : entry.items())
                entryKeys.push_back(item.key());
            QCOMPARE(entryKeys, fifteenKeys);
        }
        // The copied entry takes its title, prompt and time from the first server row.
        if (!keys.isEmpty()) {
            JSON_COMPARE(list[0]["defaultTitle"], "Title Pin-a");
            JSON_COMPARE(list[0]["prompt"], "You are Pin-a");
            JSON_COMPARE(list[0]["lastMessageTime"], 300);
        }
        // One save for the whole list, and after the flush the file holds the same text as the
        // box.
        settle();
        QCOMPARE(saves(), 1);
        QVERIFY(log->linesStartingWith(QStringLiteral("::: saveConfigList: [")).value(0).endsWith(QLatin1Char('}')));
        QCOMPARE(valueOnDisk(box->filePath(), ChatHistoryService::storageKey), box->get(ChatHistoryService::storageKey));

        // The next launch reads the list back; an empty one counts as a first launch again.
        log->clear();
        // Reuses the same box, so this launch reads back what the first one wrote.
        ChatHistoryService &next = launch();
        QCOMPARE(keysOf(next), keys);
        JSON_COMPARE(stored(), list);
        // An empty stored array counts as a first launch again, so the "no pins" row logs
        // firstLaunchInit a second time.
        const bool firstLaunchAgain = keys.isEmpty();
        QCOMPARE(log->linesStartingWith(QStringLiteral("ChatHistoryService: firstLaunchInit:")).size(),
                 firstLaunchAgain ? 1 : 0);
        // Each element read back logs one line.
        QCOMPARE(log->linesStartingWith(QStringLiteral("::: configList element: ")).size(), int(keys.size()));
        if (!firstLaunchAgain) {
            QVERIFY(log->contains(QStringLiteral("::: configList length: 3")));
            for (size_t i = 0; i < next.configs().size(); ++i)
                JSON_COMPARE(next.configs()[i]->toJson(), first.configs()[i]->toJson());
        }
        // Reading a well-formed list raises no toast.
        QCOMPARE(toasts->size(), 0);
    }

    void insertConfigGoesAfterTheLeadingPins_data()
    {
        QTest::addColumn<bool>("unpinnedSentFirst");
        QTest::addColumn<QString>("existingKey");   // empty: a configuration with a new key
        QTest::addColumn<int>("position");
        QTest::addColumn<QStringList>("keys");      // "new" stands for the inserted configuration

        // With u1 inserted after the three pins, a new configuration goes at index 3, after the
        // leading pins and before u1.
        QTest::newRow("after three pins") << false << QString() << 3
                                          << QStringList{"Pin-a", "Pin-b", "Pin-c", "new", "u1"};
        // Once u1 has been stamped and sorted to the top, no pin leads the list, so the new
        // configuration goes to index 0.
        QTest::newRow("a send moved an unpinned one to the top")
            << true << QString() << 0 << QStringList{"new", "u1", "Pin-a", "Pin-b", "Pin-c"};
        // A key already in the list returns that row, index 1 for Pin-b, and leaves the list
        // untouched.
        QTest::newRow("key listed already") << false << QStringLiteral("Pin-b") << 1
                                            << QStringList{"Pin-a", "Pin-b", "Pin-c", "u1"};
    }

    void insertConfigGoesAfterTheLeadingPins()
    {
        QFETCH(bool, unpinnedSentFirst);
        QFETCH(QString, existingKey);
        QFETCH(int, position);
        QFETCH(QStringList, keys);
        loadPins(threePins());
        signIn(QStringLiteral("userA"));
        ChatHistoryService &service = launch();
        // An unpinned chat, made earlier: it went after the pins.
        QCOMPARE(service.insertConfig(newConfig(QStringLiteral("u1"))), 3);
        if (unpinnedSentFirst) {
            // Stamps u1; the 500 ms advance then fires the delayed sort, which moves u1 above the
            // older pins.
            service.updateLastMessageTime(*service.configs()[3]);
            clock->advance(500ms);
            QCOMPARE(keysOf(service).first(), QStringLiteral("u1"));
        }
        settle();
        // Baselines, so the test can tell whether the insert saved anything.
        const int savesBefore = saves();
        const std::string storedBefore = *box->get(ChatHistoryService::storageKey);

        const auto candidate = newConfig(existingKey);
        // For an existing key, the configuration already listed there is captured so the test can
        // show it was not replaced.
        const auto previous = existingKey.isEmpty() ? nullptr : service.configs()[size_t(position)];
        QCOMPARE(service.insertConfig(candidate), position);
        // Turns the placeholder "new" into the candidate's actual key before comparing.
        keys.replaceInStrings(QStringLiteral("new"), candidate->uniqueKey());
        QCOMPARE(keysOf(service), keys);
        settle();
        // A new key saves once and reaches the stored list; an existing key saves nothing and
        // leaves the stored text byte for byte.
        if (existingKey.isEmpty()) {
            QCOMPARE(service.configs()[size_t(position)], candidate);
            QCOMPARE(saves(), savesBefore + 1);
            QCOMPARE(keysOf(stored()), keys);
        } else {
            QCOMPARE(service.configs()[size_t(position)], previous);   // the listed one stays, nothing replaced
            QCOMPARE(saves(), savesBefore);
            QCOMPARE(*box->get(ChatHistoryService::storageKey), storedBefore);
        }
    }

    void deleteConfigClosesTheWindowFirstAndSaves()
    {
        loadPins(threePins());
        signIn(QStringLiteral("userA"));
        // Message history for Pin-b is stored under another key; the last checks show that
        // deleting configurations leaves it as it was.
        box->put("messageHistoryRecorder", "{\"Pin-b\":[[]]}");
        ChatHistoryService &service = launch();
        service.insertConfig(newConfig(QStringLiteral("u1")));
        settle();

        // Each configuration is passed as the list's own element, whose only owner is the list.
        const QStringList order{"Pin-b", "u1", "Pin-a", "Pin-c"};
        // Tracks what should remain after each deletion, starting from the full list of four.
        QStringList remaining = keysOf(service);
        for (const QString &key : order) {
            const int savesBefore = saves();
            const int row = service.configList()->indexOfKey(key);
            // A use_count of 1 shows that neither the test nor the service holds another reference
            // while deleting.
            QCOMPARE(service.configs()[size_t(row)].use_count(), 1L);
            // Passes the list's own element by reference, which the service must still handle
            // after it drops that element.
            service.deleteConfig(*service.configs()[size_t(row)]);
            // The window closer ran for this key.
            QCOMPARE(closedWindows.last(), key);
            QCOMPARE(listedWhenClosed, remaining);   // the window went while the configuration was still listed
            remaining.removeOne(key);
            QCOMPARE(keysOf(service), remaining);
            // The stored list in the box is updated right away, before the flush.
            QCOMPARE(keysOf(stored()), remaining);
            settle();
            // Exactly one save per deletion.
            QCOMPARE(saves(), savesBefore + 1);
        }
        QCOMPARE(closedWindows, order);
        JSON_COMPARE(stored(), Json::array());
        // The recorder text survives every deletion unchanged.
        QCOMPARE(*box->get("messageHistoryRecorder"), std::string("{\"Pin-b\":[[]]}"));

        // With every configuration deleted, the next launch loads the pins again.
        ChatHistoryService &next = launch();
        // Deleting everything leaves an empty array, which the next launch treats as a first
        // launch.
        QCOMPARE(keysOf(next), (QStringList{"Pin-a", "Pin-b", "Pin-c"}));
    }

    void aSendStampsAtOnceAndReordersAfter500ms()
    {
        loadPins(threePins());
        signIn(QStringLiteral("userA"));
        ChatHistoryService &service = launch();
        settle();
        const std::string storedBefore = *box->get(ChatHistoryService::storageKey);
        // layoutChanged counts the reorders and dataChanged counts the stamps.
        QSignalSpy layout(service.configList(), &QAbstractItemModel::layoutChanged);
        QSignalSpy changed(service.configList(), &QAbstractItemModel::dataChanged);

        // The stamp taken below is startMicros + 1'000'000.
        clock->advance(1000ms);
        AIControllerConfig &pinC = *service.configs()[2];
        service.updateLastMessageTime(pinC);
        // The stamp is applied immediately and also shows through the model's role.
        QCOMPARE(pinC.lastMessageTime, startMicros + 1'000'000);
        // The stamp sends one dataChanged and no reorder yet.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(service.configList()->index(2).data(ConfigListModel::LastMessageTimeRole).toLongLong(),
                 startMicros + 1'000'000);
        // The service logs the configuration's title with the new time.
        QVERIFY(log->contains(QStringLiteral("修改config时间 Title Pin-c %1").arg(startMicros + 1'000'000)));

        // At 499 ms the order is still unchanged; the sort fires at exactly 500 ms after the send.
        clock->advance(499ms);
        QCOMPARE(keysOf(service), (QStringList{"Pin-a", "Pin-b", "Pin-c"}));
        QCOMPARE(layout.size(), 0);
        clock->advance(1ms);
        // The older pins move below the newer one; observers hear of it once.
        QCOMPARE(keysOf(service), (QStringList{"Pin-c", "Pin-a", "Pin-b"}));
        QCOMPARE(layout.size(), 1);
        QCOMPARE(service.configList()->index(0).data(ConfigListModel::UniqueKeyRole).toString(),
                 QStringLiteral("Pin-c"));
        // The sort logs each entry's title and time in the new order: Pin-c with its stamp, then
        // Pin-a at 300 and Pin-b at 200.
        QCOMPARE(log->linesStartingWith(QStringLiteral("_configList.sort: ")),
                 (QStringList{QStringLiteral("_configList.sort: Title Pin-c %1").arg(startMicros + 1'000'000),
                              "_configList.sort: Title Pin-a 300", "_configList.sort: Title Pin-b 200"}));
        QVERIFY(!log->linesStartingWith(QStringLiteral("_configList.sorting : ")).isEmpty());
        // Neither the new time nor the new order is written until the next save.
        settle();
        // The box still holds the text from before the stamp.
        QCOMPARE(*box->get(ChatHistoryService::storageKey), storedBefore);

        // Two sends 200 ms apart: two sorts, each 500 ms after its own send. The second send comes from a
        // configuration in no list (the translation panel's) and re-sorts the list all the same.
        service.configs()[2]->lastMessageTime = startMicros + 9'000'000;   // changed in place, not yet sorted
        // The panel configuration belongs to no list, yet its send schedules a sort of the
        // service's list.
        AIControllerConfig panel(0, QString(), true, Json::object(),
                                 AIControllerConfig::Options{.key = QStringLiteral("panel"), .disableHistory = true});
        // Order is Pin-c, Pin-a, Pin-b at t = 1500 ms, so Pin-a is stamped startMicros + 1'500'000
        // while Pin-b already holds + 9'000'000.
        service.updateLastMessageTime(*service.configs()[1]);
        clock->advance(200ms);
        // At t = 1700 ms the panel is stamped; its sort is due at 2200 ms.
        service.updateLastMessageTime(panel);
        QCOMPARE(panel.lastMessageTime, startMicros + 1'700'000);
        clock->advance(300ms);
        // At 2000 ms the first sort runs, ordering by time descending: Pin-b (9.0 s), Pin-a (1.5
        // s), Pin-c (1.0 s).
        QCOMPARE(layout.size(), 2);
        QCOMPARE(keysOf(service), (QStringList{"Pin-b", "Pin-a", "Pin-c"}));
        // At 2200 ms the panel's sort runs too; it counts as a layout change although the order
        // stays the same.
        clock->advance(200ms);
        QCOMPARE(layout.size(), 3);
        QCOMPARE(keysOf(service), (QStringList{"Pin-b", "Pin-a", "Pin-c"}));
    }

    void unreadableStoredListIsKeptAside_data()
    {
        QTest::addColumn<QByteArray>("storedText");
        QTest::addColumn<QStringList>("keys");

        const QStringList pins{"Pin-a", "Pin-b", "Pin-c"};
        // A map instead of an array: nothing can be read, so the pins are copied as on a first
        // launch.
        QTest::newRow("not a list") << text(Json{{"u1", storedEntry("u1")}}) << pins;
        // Truncated text that does not parse.
        QTest::newRow("unparsable text") << QByteArray("[{\"defaultTitle\": \"Chat") << pins;
        // u3 holds a string where genImage needs a boolean, so that element alone is dropped and
        // u1 and u2 are kept.
        QTest::newRow("a wrongly typed element among good ones")
            << text(Json::array({storedEntry("u1"), Json{{"uniqueKey", "u3"}, {"genImage", "yes"}}, storedEntry("u2")}))
            << QStringList{"u1", "u2"};
        // A bare number among the elements is dropped the same way.
        QTest::newRow("an element that is not a map")
            << text(Json::array({storedEntry("u1"), 5, storedEntry("u2")})) << QStringList{"u1", "u2"};
        // When no element is readable, the result falls back to the pins.
        QTest::newRow("no element readable") << text(Json::array({3, Json{{"helper", Json::array({1})}}})) << pins;
    }

    void unreadableStoredListIsKeptAside()
    {
        QFETCH(QByteArray, storedText);
        QFETCH(QStringList, keys);
        loadPins(threePins());
        signIn(QStringLiteral("userA"));
        // Written straight into the box before the launch reads it.
        box->put(ChatHistoryService::storageKey, storedText.toStdString());

        ChatHistoryService &service = launch();
        QCOMPARE(keysOf(service), keys);
        // One error toast per launch that meets unreadable text.
        QCOMPARE(toasts->size(), 1);
        QCOMPARE(toasts->at(0).at(0).toInt(), int(NotificationService::ToastKind::Error));
        QCOMPARE(toasts->at(0).at(1).toString(), unreadableToast);

        // The unreadable text is kept byte for byte under a key of its own; the list holds what could be read.
        const auto aside = asideKeys(*box);
        // Exactly one kept copy per launch.
        QCOMPARE(aside.size(), size_t(1));
        QCOMPARE(*box->get(aside[0]), storedText.toStdString());
        QCOMPARE(keysOf(stored()), keys);

        // A later save writes the list again and the kept text stays, in memory and on disk.
        const auto made = newConfig();
        service.insertConfig(made);
        settle();
        // Read from the file, which shows that the save leaves the kept copy in place on disk.
        QCOMPARE(valueOnDisk(box->filePath(), aside[0]), std::optional<std::string>(storedText.toStdString()));
        QVERIFY(keysOf(stored()).contains(made->uniqueKey()));

        // The next launch reads the repaired list: no toast, nothing more kept aside.
        ChatHistoryService &next = launch();
        // The repaired list reads back as the same keys the first service held.
        QCOMPARE(keysOf(next), keysOf(service));
        QCOMPARE(toasts->size(), 1);
        QCOMPARE(asideKeys(*box), aside);
    }

    void theSameUnreadableTextIsKeptOnce()
    {
        // A launch that ended before its repair reached the file finds the same text again: one copy is kept.
        loadPins(threePins());
        signIn(QStringLiteral("userA"));
        // Valid JSON, but a map rather than a list.
        const std::string bad = "{\"not\":\"a list\"}";
        box->put(ChatHistoryService::storageKey, bad);
        launch();
        // Restores the bad text that the first launch had replaced.
        box->put(ChatHistoryService::storageKey, bad);
        // The second launch happens at a later time, yet it still keeps only one copy.
        clock->advance(1000ms);
        launch();
        QCOMPARE(asideKeys(*box).size(), size_t(1));
        // Each launch still shows its toast.
        QCOMPARE(toasts->size(), 2);
    }

    void anotherUserSignsInAfterASignOut()
    {
        loadPins(threePins());
        auto &locator = ServiceLocator::instance();
        // Goes through the controller, so the service is registered in the locator and torn down
        // with the user's services.
        QVERIFY(QCoro::waitFor(controller->initUserServices(QStringLiteral("userA"))));
        ChatHistoryService *first = locator.find<ChatHistoryService>();
        first->insertConfig(newConfig(QStringLiteral("a-only")));
        // Index 3 is a-only, inserted after the three pins; stamping it leaves a sort due 500 ms
        // later.
        first->updateLastMessageTime(*first->configs()[3]);   // its sort is still waiting at sign-out
        const QString pathA = core->userBox()->filePath();

        const QPointer<ChatHistoryService> watch(first);
        // Teardown unregisters the service and deletes it, as the QPointer turning null shows.
        controller->endUserServices();
        QVERIFY(!locator.isRegistered<ChatHistoryService>());
        QVERIFY(watch.isNull());
        // Passing the 500 ms mark after teardown runs into the sort that was still due for the
        // deleted service.
        clock->advance(500ms);

        QVERIFY(QCoro::waitFor(controller->initUserServices(QStringLiteral("userB"))));
        box = core->userBox();
        ChatHistoryService *second = locator.find<ChatHistoryService>();
        // userB's box has no stored list, so the pins are copied again and a-only does not appear.
        QCOMPARE(keysOf(*second), (QStringList{"Pin-a", "Pin-b", "Pin-c"}));
        second->insertConfig(newConfig(QStringLiteral("b-only")));
        settle();
        QCOMPARE(keysOf(stored()), (QStringList{"Pin-a", "Pin-b", "Pin-c", "b-only"}));
        QCOMPARE(keysOf(Json::parse(valueOnDisk(box->filePath(), ChatHistoryService::storageKey).value_or("null"))),
                 (QStringList{"Pin-a", "Pin-b", "Pin-c", "b-only"}));
        // userA's file still holds a-only, so each user's list stays in its own box.
        QCOMPARE(keysOf(Json::parse(valueOnDisk(pathA, ChatHistoryService::storageKey).value_or("null"))),
                 (QStringList{"Pin-a", "Pin-b", "Pin-c", "a-only"}));

        // A service kept across the change (not torn down) starts over from the new box instead of adding to it.
        controller->endUserServices();
        QVERIFY(QCoro::waitFor(controller->initUserServices(QStringLiteral("userA"))));
        ChatHistoryService *third = locator.find<ChatHistoryService>();
        QCOMPARE(keysOf(*third), (QStringList{"Pin-a", "Pin-b", "Pin-c", "a-only"}));
        // Switches the core's box to userB under the service that is still registered, and init
        // then reloads from that box.
        QVERIFY(QCoro::waitFor(core->initUserBox(QStringLiteral("userB"))));
        third->init();
        QCOMPARE(keysOf(*third), (QStringList{"Pin-a", "Pin-b", "Pin-c", "b-only"}));
    }
};

// Runs the tests without a GUI application.
QTEST_GUILESS_MAIN(ChatHistoryServiceTest)
#include "test_chathistoryservice.moc"
