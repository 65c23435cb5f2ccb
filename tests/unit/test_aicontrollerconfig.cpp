/*
 * Tests the chat configuration's JSON conversion, equality, hash and constructor defaults against
 * an injected manual clock and a fixed English locale. Before each test, init installs a
 * ManualTimeSource at startMicros and sets English; cleanup removes the clock and restores
 * English, so time stamps and default titles are the same in every test. The fromJson test is
 * table-driven: a row gives the input text, whether to switch to Chinese, the expected toJson
 * output (empty when conversion must fail) and text the error must contain. The freshKey marker in
 * an expected value matches any version 4 UUID; the actual key is checked and copied in before
 * comparing.
 */
#include "chat/aicontrollerconfig.h"
#include "i18n/apptranslations.h"
#include "support/jsoncompare.h"
#include "support/logcapture.h"
#include "time/timesource.h"

#include <QRegularExpression>
#include <QSet>
#include <QTest>

using namespace talvora;
using namespace std::chrono_literals;

namespace {

// The injected clock's start, in microseconds since the Unix epoch.
constexpr qint64 startMicros = 1'700'000'000'000'000;
// Stands for "a fresh version 4 UUID" in the expected values of the table.
constexpr const char *freshKey = "<fresh uuid>";

// Anchored, so the whole key must match: lowercase hex in 8-4-4-4-12 groups, the version digit 4
// and a variant digit of 8, 9, a or b. That totals 36 characters, which is the size the
// constructor test also checks.
const QRegularExpression uuidV4(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));

// Data rows carry JSON as compact dump bytes in QByteArray columns; the test functions parse them
// back.
QByteArray text(const Json &json) { return QByteArray::fromStdString(json.dump()); }

// toJson of a configuration built from nothing, with the given title.
Json defaults(const std::string &title)
{
    // The keys are in the order toJson writes them, the same as storedKeys. lastMessageTime is the
    // clock's start because a conversion without a stored time takes the time source's current
    // time.
    return Json{{"defaultTitle", title},
                {"describe", ""},
                {"emojiIcon", "😄"},
                {"serviceType", "chatGPT"},
                {"prompt", ""},
                {"tips", ""},
                {"hidePrompt", ""},
                {"hideFirstPrompt", false},
                {"genImage", false},
                {"defaultSendMessageCount", 0},
                {"incloudFirstMessage", true},
                {"parameterlist", Json::object()},
                {"helper", Json::array()},
                {"uniqueKey", freshKey},
                {"lastMessageTime", startMicros}};
}

// A stored entry with every field set to something other than its default.
Json fullEntry()
{
    // A negative defaultSendMessageCount and a null topP inside parameterlist are both expected
    // back unchanged.
    return Json{{"defaultTitle", "Translator"},
                {"describe", "Any language to English"},
                {"emojiIcon", "🌍"},
                {"serviceType", "midJourney"},
                {"prompt", "Translate:"},
                {"tips", "Paste a text"},
                {"hidePrompt", "Answer briefly."},
                {"hideFirstPrompt", true},
                {"genImage", true},
                {"defaultSendMessageCount", -2},
                {"incloudFirstMessage", false},
                {"parameterlist", {{"maxToken", 1000}, {"temperature", 0.5}, {"topP", nullptr}}},
                {"helper", Json::array({{{"type", "phrase"}, {"title", "Hi"}, {"keywords", {"a", "b"}}}})},
                {"uniqueKey", "Pin-translator"},
                {"lastMessageTime", 1'650'000'000'123'456}};
}

// Takes the JSON by value, so the caller's object stays unchanged; the key is replaced if present
// and added if not. Nested calls set several keys.
Json with(Json json, const std::string &key, Json value)
{
    json[key] = std::move(value);
    return json;
}

// The order toJson must write, compared key by key in fromJson; its 15 entries match the size
// checked in toJsonWritesTypedValuesAndNoHistoryFlag.
const char *const storedKeys[] = {"defaultTitle", "describe",        "emojiIcon",    "serviceType",
                                  "prompt",       "tips",            "hidePrompt",   "hideFirstPrompt",
                                  "genImage",     "defaultSendMessageCount",        "incloudFirstMessage",
                                  "parameterlist", "helper",         "uniqueKey",    "lastMessageTime"};

} // namespace

class AIControllerConfigTest : public QObject {
    Q_OBJECT

private:
    // Shared with the installed time source so tests can advance the time the code under test
    // reads.
    std::shared_ptr<ManualTimeSource> clock;

private Q_SLOTS:
    // Runs before every test function and every data row, so each one starts from a fresh clock at
    // startMicros whatever earlier tests advanced.
    void init()
    {
        clock = std::make_shared<ManualTimeSource>(std::chrono::system_clock::time_point{
            std::chrono::microseconds{startMicros}});
        setTimeSource(clock);
        // English makes the default title "New Chat".
        Translator::instance().setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    void cleanup()
    {
        // The locale is reset here as well because fromJson rows can switch to Chinese.
        setTimeSource(nullptr);
        Translator::instance().setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    void fromJson_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QByteArray>("expected");   // toJson of the result; empty: the conversion fails
        QTest::addColumn<QString>("errorNames");    // what the failure's text names

        const Json english = defaults("New Chat");
        // An empty map gives all defaults: the English title, a fresh key and the clock's time.
        QTest::newRow("empty map") << text(Json::object()) << false << text(english) << QString();
        // Under the Chinese locale only the default title differs.
        QTest::newRow("empty map, Chinese") << text(Json::object()) << true << text(defaults("新对话")) << QString();

        // Every stored key set to null must convert exactly as if it were absent.
        Json nulls = Json::object();
        for (const char *key : storedKeys)
            nulls[key] = nullptr;
        QTest::newRow("null is the default") << text(nulls) << false << text(english) << QString();

        QTest::newRow("stored entry") << text(fullEntry()) << false << text(fullEntry()) << QString();
        // Keys from a server row that the configuration does not store are dropped; disableHistory
        // true is ignored as well, since fromJson checks the flag is always false afterwards.
        Json row = Json{{"className", "defaultPin"}, {"objectId", "xY12"}, {"createdAt", "2024-01-01T00:00:00.000Z"}};
        const Json entry = fullEntry();
        for (const auto &[key, value] : entry.items())
            row[key] = value;
        row["group"] = "Popular";
        row["isTemplate"] = true;
        row["disableHistory"] = true;
        QTest::newRow("server row: other keys ignored") << text(row) << false << text(fullEntry()) << QString();

        // An empty title and an empty key count as missing: the title becomes the translated
        // default and the key a fresh UUID, while all other fields survive.
        Json emptied = with(with(fullEntry(), "defaultTitle", ""), "uniqueKey", "");
        Json renewed = with(with(fullEntry(), "defaultTitle", "新对话"), "uniqueKey", freshKey);
        QTest::newRow("empty title and key, Chinese") << text(emptied) << true << text(renewed) << QString();
        // The largest 64-bit time passes through unchanged.
        QTest::newRow("largest time") << text(with(Json::object(), "lastMessageTime", INT64_MAX)) << false
                                      << text(with(english, "lastMessageTime", INT64_MAX)) << QString();

        // Each pair puts one wrong value into an otherwise valid entry; the conversion must fail
        // with an error naming that key. Note 3.0 is rejected for defaultSendMessageCount although
        // whole, UINT64_MAX does not fit a signed count, and one bad element fails a helper array.
        const std::pair<const char *, Json> wrongTypes[] = {
            {"defaultTitle", 1},
            {"describe", true},
            {"emojiIcon", Json::array()},
            {"serviceType", Json::object()},
            {"prompt", 5},
            {"tips", false},
            {"hidePrompt", 1.5},
            {"hideFirstPrompt", "true"},
            {"genImage", 1},
            {"defaultSendMessageCount", "3"},
            {"defaultSendMessageCount", 3.0},
            {"defaultSendMessageCount", 3.5},
            {"defaultSendMessageCount", false},
            {"defaultSendMessageCount", UINT64_MAX},
            {"incloudFirstMessage", 0},
            {"uniqueKey", 7},
            {"lastMessageTime", "1700000000"},
            {"lastMessageTime", 1.7e15},
            {"parameterlist", Json::array({1})},
            {"parameterlist", "{}"},
            {"helper", Json::object()},
            {"helper", Json::array({Json{{"type", "phrase"}}, "x"})},
            {"helper", Json::array({Json::array()})},
        };
        for (const auto &[key, value] : wrongTypes) {
            // The row name is built from the key and the dumped value, e.g.
            // "defaultSendMessageCount = 3.5 fails", which keeps repeated keys distinct.
            QTest::addRow("%s = %s fails", key, value.dump().c_str())
                << text(with(fullEntry(), key, value)) << false << QByteArray() << QString::fromLatin1(key);
        }
        // A top-level array is not a map; the error must say so.
        QTest::newRow("not a map") << text(Json::array({fullEntry()})) << false << QByteArray()
                                   << QStringLiteral("map");
    }

    void fromJson()
    {
        QFETCH(QByteArray, input);
        QFETCH(bool, chinese);
        QFETCH(QByteArray, expected);
        QFETCH(QString, errorNames);
        if (chinese)
            Translator::instance().setLocale(QLocale(QLocale::Chinese, QLocale::China));

        // ConfigConversion tests true on success and carries the config, or on failure a null
        // config and an error text.
        const ConfigConversion converted = AIControllerConfig::fromJson(Json::parse(input.toStdString()));
        if (expected.isEmpty()) {
            QVERIFY(!converted);
            QVERIFY(!converted.config);
            // The error text is printed if the key is missing from it.
            QVERIFY2(converted.error.contains(errorNames), qPrintable(converted.error));
            return;
        }
        QVERIFY2(converted, qPrintable(converted.error));
        // The history flag never comes from JSON.
        QVERIFY(!converted.config->disableHistory);
        Json actual = converted.config->toJson();
        Json wanted = Json::parse(expected.toStdString());
        // The marker means any fresh key: check the actual key is a version 4 UUID, then copy it
        // into wanted so the full comparison can pass.
        if (wanted["uniqueKey"] == freshKey) {
            QVERIFY2(uuidV4.match(converted.config->uniqueKey()).hasMatch(),
                     qPrintable(converted.config->uniqueKey()));
            wanted["uniqueKey"] = converted.config->uniqueKey().toStdString();
        }
        JSON_COMPARE(actual, wanted);
        // The same keys in the same order (equality of ordered JSON alone does not show the order).
        std::vector<std::string> keys;
        for (const auto &item : actual.items())
            keys.push_back(item.key());
        QCOMPARE(keys, std::vector<std::string>(std::begin(storedKeys), std::end(storedKeys)));
    }

    void toJsonWritesTypedValuesAndNoHistoryFlag()
    {
        // The designated initializers set only some fields; the checks below show 7 as
        // defaultSendMessageCount and {"n": 2} as parameterlist.
        AIControllerConfig config(7, QStringLiteral("hidden"), false, Json{{"n", 2}},
                                  {.defaultTitle = QStringLiteral("Drawing"),
                                   .serviceType = QStringLiteral("midJourney"),
                                   .genImage = true,
                                   .lastMessageTime = 42,
                                   .key = QStringLiteral("Pin-draw"),
                                   .disableHistory = true});
        const Json json = config.toJson();
        // Fifteen keys, the stored set, so disableHistory is not written.
        QCOMPARE(json.size(), size_t(15));
        QVERIFY(!json.contains("disableHistory"));
        QVERIFY(json["defaultSendMessageCount"].is_number_integer());
        QVERIFY(json["lastMessageTime"].is_number_integer());
        QVERIFY(json["genImage"].is_boolean());
        JSON_COMPARE(json["defaultSendMessageCount"], 7);
        JSON_COMPARE(json["lastMessageTime"], 42);
        JSON_COMPARE(json["parameterlist"], Json({{"n", 2}}));

        // Through JSON and back: the same values, except that the history flag is lost and an emptied title
        // comes back translated.
        config.defaultTitle.clear();
        // With the title emptied, fromJson substitutes the translated default, as for any empty
        // title.
        const ConfigConversion back = AIControllerConfig::fromJson(config.toJson());
        QVERIFY(back);
        QVERIFY(!back.config->disableHistory);
        QCOMPARE(back.config->defaultTitle, QStringLiteral("New Chat"));
        QCOMPARE(back.config->uniqueKey(), QStringLiteral("Pin-draw"));
        // Equal despite the different titles because equality compares only the key, as the next
        // test shows.
        QVERIFY(*back.config == config);
        // Restoring the translated title leaves the omitted history flag as the only difference,
        // so the JSON must match.
        config.defaultTitle = QStringLiteral("New Chat");
        JSON_COMPARE(back.config->toJson(), config.toJson());
    }

    void equalityAndHashFollowTheKeyOnly()
    {
        // A null key makes each conversion generate its own.
        const Json row = with(fullEntry(), "uniqueKey", nullptr);
        const auto a = AIControllerConfig::fromJson(row).config;
        const auto b = AIControllerConfig::fromJson(row).config;
        QVERIFY(a && b);
        QVERIFY(!(*a == *b));   // no key in the row: each conversion draws its own

        const auto c = AIControllerConfig::fromJson(with(Json::object(), "uniqueKey", "k1")).config;
        const auto d = AIControllerConfig::fromJson(with(fullEntry(), "uniqueKey", "k1")).config;
        QVERIFY(*c == *d);      // every other field differs
        QCOMPARE(qHash(*c), qHash(*d));
        // The hash is the key's qHash plus 629, so it too depends on the key alone.
        QCOMPARE(qHash(*c), qHash(QStringLiteral("k1")) + 629);
        const QSet<AIControllerConfig> set{*a, *b, *c, *d};
        // Four entries, c and d equal, so three distinct.
        QCOMPARE(set.size(), 3);
    }

    void constructorDefaultsKeysTimeAndLog()
    {
        // Collects log lines written while it is in scope.
        test::LogCapture log;
        QSet<QString> keys;
        // Twenty constructions without a key must give twenty distinct UUIDs and log one key line
        // each.
        for (int i = 0; i < 20; ++i) {
            AIControllerConfig config(0, QString(), true, Json::object());
            QVERIFY2(uuidV4.match(config.uniqueKey()).hasMatch(), qPrintable(config.uniqueKey()));
            QCOMPARE(config.uniqueKey().size(), 36);
            keys.insert(config.uniqueKey());
        }
        QCOMPARE(keys.size(), 20);
        QCOMPARE(log.linesStartingWith(QStringLiteral("AIControllerConfig uniqueKey: ")).size(), 20);

        AIControllerConfig now(0, QString(), true, Json::object());
        // Without a given time the constructor stamps the clock's current time.
        QCOMPARE(now.lastMessageTime, startMicros);
        QCOMPARE(now.emojiIcon, QStringLiteral("😄"));
        QCOMPARE(now.serviceType, QStringLiteral("chatGPT"));
        QCOMPARE(now.defaultTitle, QStringLiteral("New Chat"));
        QVERIFY(log.contains(QStringLiteral("AIControllerConfig uniqueKey: ") + now.uniqueKey()));

        // Advancing 1500 ms moves the clock 1,500,000 microseconds, the difference checked next.
        clock->advance(1500ms);
        AIControllerConfig later(0, QString(), true, Json::object(), {.key = QStringLiteral("Pin-1")});
        QCOMPARE(later.lastMessageTime, startMicros + 1'500'000);
        QCOMPARE(later.uniqueKey(), QStringLiteral("Pin-1"));
        // The given key "Pin-1" makes the config pinned; a generated UUID key does not.
        QVERIFY(later.isPinned());
        QVERIFY(!now.isPinned());

        // An explicit 0 is kept rather than replaced by the clock's time.
        AIControllerConfig given(0, QString(), true, Json::object(), {.lastMessageTime = 0});
        QCOMPARE(given.lastMessageTime, qint64(0));
    }
};

// Runs the tests under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(AIControllerConfigTest)
#include "test_aicontrollerconfig.moc"
