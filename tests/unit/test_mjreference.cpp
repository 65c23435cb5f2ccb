/*
 * Tests MJTaskWatcher, which follows one task through a live query and rewrites a message with
 * each update, and its static referenceText builder. A FakeLiveQuery hands every watcher a
 * FakeSubscription whose subscribed and updated signals the tests emit by hand. A ManualTimeSource
 * installed in init lets a test step the clock up to the time limit and past it. Every watcher
 * comes from newWatcher with key "K", task "T1" and a callback that appends to texts, or refuses
 * while messageExists is false. init and cleanup reset the locator, clock, locale and recorded
 * lists, so each test starts with no subscriptions and no texts.
 */
#include "appcoreservice.h"
#include "i18n/apptranslations.h"
#include "locator.h"
#include "mjtaskwatcher.h"
#include "support/jsoncompare.h"
#include "support/pinserver.h"
#include "time/timesource.h"

#include <QSignalSpy>
#include <QTest>

using namespace talvora;
using namespace std::chrono_literals;

namespace {

// Locales handed to Translator; English is the one that init and cleanup restore.
const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);
const QLocale kChinese(QLocale::Chinese, QLocale::China);

// Builds a JSON object from key/value pairs in order; a repeated key keeps its last value, since
// each assignment overwrites the one before.
Json task(std::initializer_list<std::pair<const char *, Json>> fields)
{
    Json object = Json::object();
    for (const auto &[key, value] : fields)
        object[key] = value;
    return object;
}

// A live query whose events the test sends by hand.
class FakeSubscription : public LiveQuerySubscription {
public:
    // Keeps the class name and condition it was made with, so a test can check what the watcher
    // asked to follow.
    FakeSubscription(QString className, Json where)
        : m_className(std::move(className))
        , where(std::move(where))
    {
    }
    QString className() const override { return m_className; }
    // Always 1: nothing in these tests tells subscriptions apart by id.
    int requestId() const override { return 1; }

    QString m_className;
    Json where;
};

// subscribe appends and returns the newest entry, which subscription() later reads as back();
// unsubscribe only records the raw pointer and removes nothing, so a test can compare it against
// &subscription().
class FakeLiveQuery : public LiveQueryClient {
public:
    std::shared_ptr<LiveQuerySubscription> subscribe(const QString &className, const Json &where) override
    {
        subscriptions.push_back(std::make_shared<FakeSubscription>(className, where));
        return subscriptions.back();
    }
    void unsubscribe(const std::shared_ptr<LiveQuerySubscription> &subscription) override
    {
        unsubscribed.push_back(subscription.get());
    }

    std::vector<std::shared_ptr<FakeSubscription>> subscriptions;
    std::vector<LiveQuerySubscription *> unsubscribed;
};

// A backend whose only answer is the task object a test sets.
class TaskServer : public test::PinServer {
public:
    // While taskRow is null, queryEqual answers an empty list; reads counts calls, so a test can
    // wait for the single read the watcher makes.
    Json taskRow = nullptr;
    int reads = 0;
    // Every argument is ignored: any class, field and value gets the same rows.
    QCoro::Task<ParseResponse> queryEqual(QString, QString, Json) override
    {
        ++reads;
        Json rows = Json::array();
        if (!taskRow.is_null())
            rows.push_back(taskRow);
        co_return ParseResponse::ok(rows);
    }
};

} // namespace

class MjReferenceTest : public QObject {
    Q_OBJECT

private:
    // Shared with the global time source, so advance() here drives the watcher's timers.
    std::shared_ptr<ManualTimeSource> clock;
    FakeLiveQuery live;
    QStringList texts;
    // Decides what the watcher's callback returns; false makes a write fail as if the message were
    // gone.
    bool messageExists = true;

    // The callback returns false without recording when the message is gone, and true after
    // appending the text, so texts holds only the writes the watcher was told succeeded.
    std::unique_ptr<MJTaskWatcher> newWatcher()
    {
        auto onText = [this](const QString &text) {
            if (!messageExists)
                return false;
            texts << text;
            return true;
        };
        return std::make_unique<MJTaskWatcher>(QStringLiteral("K"), QStringLiteral("T1"), onText, nullptr, &live);
    }
    // The newest subscription; valid only after a watcher has been made, since back() on an empty
    // vector is undefined.
    FakeSubscription &subscription() { return *live.subscriptions.back(); }

private Q_SLOTS:
    // The core service is put back for every test, so a time limit set by one test does not reach
    // the next.
    void init()
    {
        Translator::instance().setLocale(kEnglish);
        clock = std::make_shared<ManualTimeSource>();
        setTimeSource(clock);
        ServiceLocator::instance().put(std::make_unique<AppCoreService>());
        live.subscriptions.clear();
        live.unsubscribed.clear();
        texts.clear();
        messageExists = true;
    }
    // Clears the locator and the time source so nothing installed by one test is still there when
    // the next init runs.
    void cleanup()
    {
        ServiceLocator::instance().clear();
        setTimeSource(nullptr);
        Translator::instance().setLocale(kEnglish);
    }

    void referenceText_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("taskJson");
        QTest::addColumn<QString>("expected");

        // Gives every field the reference uses, so no slot in the output falls back to null.
        const Json full = task({{"objectId", "T1"},
                                {"prompt", "a red fox in snow"},
                                {"process", 45},
                                {"image", "http://127.0.0.1:8080/dev/images/ab12.png?p=45"},
                                {"imgCount", 4},
                                {"width", 1024},
                                {"height", 1024}});
        QTest::newRow("four pictures of 1024 x 1024")
            << kEnglish << QString::fromStdString(full.dump())
            << QStringLiteral("Prompt: ```a red fox in snow``` \n\nProcess:`45%`  "
                              "![MjImage K T1 4 1024 1024](http://127.0.0.1:8080/dev/images/ab12.png?p=45)");

        // The missing width prints as "null" in its own slot, which keeps the alt text at six
        // words.
        Json noWidth = full;
        noWidth.erase("width");
        QTest::newRow("without width")
            << kEnglish << QString::fromStdString(noWidth.dump())
            << QStringLiteral("Prompt: ```a red fox in snow``` \n\nProcess:`45%`  "
                              "![MjImage K T1 4 null 1024](http://127.0.0.1:8080/dev/images/ab12.png?p=45)");

        // The Chinese locale changes the two labels and their colons; the prompt and process come
        // from the task, and the image URL stays as given.
        Json chinese = full;
        chinese["prompt"] = "雪中的红狐狸";
        chinese["process"] = 100;
        QTest::newRow("chinese labels")
            << kChinese << QString::fromStdString(chinese.dump())
            << QStringLiteral("提示词： ```雪中的红狐狸``` \n\n任务进度：`100%`  "
                              "![MjImage K T1 4 1024 1024](http://127.0.0.1:8080/dev/images/ab12.png?p=45)");

        // Values as given: a text process as is, a real number as written, missing fields as null.
        const Json sparse = task({{"objectId", "T1"}, {"process", "45"}, {"imgCount", 1}, {"width", 512.5}});
        // The text "45" prints without quotes, 512.5 prints as written, and the missing prompt,
        // height and image print as null.
        QTest::newRow("values as given, missing ones null")
            << kEnglish << QString::fromStdString(sparse.dump())
            << QStringLiteral("Prompt: ```null``` \n\nProcess:`45%`  ![MjImage K T1 1 512.5 null](null)");
    }
    void referenceText()
    {
        QFETCH(QLocale, locale);
        QFETCH(QString, taskJson);
        QFETCH(QString, expected);
        Translator::instance().setLocale(locale);
        // Only the key is passed in; "T1" in the alt text comes from the task's objectId.
        const QString text = MJTaskWatcher::referenceText(QStringLiteral("K"), Json::parse(taskJson.toStdString()));
        QCOMPARE(text, expected);
        // The grid reads the alt text by position: "MjImage" and exactly five words.
        const qsizetype altStart = text.indexOf(QStringLiteral("![")) + 2;
        // For "![MjImage K T1 4 1024 1024](…)" this takes the text between "![" and "](", which
        // splits on blanks into six words.
        const QString alt = text.mid(altStart, text.indexOf(QStringLiteral("](")) - altStart);
        QCOMPARE(alt.split(QLatin1Char(' ')).size(), 6);
    }

    // The time limit runs from the server's acknowledgement of the subscription, for mjTimeout seconds of the core;
    // then the message says so and the watch ends for good.
    void timeLimitCountsFromSubscription_data()
    {
        QTest::addColumn<int>("limitSeconds");
        QTest::newRow("600 s") << 600;
        QTest::newRow("limit set on the core") << 45;
    }
    void timeLimitCountsFromSubscription()
    {
        QFETCH(int, limitSeconds);
        // Set before the watcher is made, so the watcher sees this limit from its start.
        ServiceLocator::instance().find<AppCoreService>()->setMjTimeout(limitSeconds);
        auto watcher = newWatcher();
        QSignalSpy ended(watcher.get(), &MJTaskWatcher::ended);
        // Making the watcher subscribes at once, keyed on the task's objectId.
        QCOMPARE(live.subscriptions.size(), size_t(1));
        QCOMPARE(subscription().className(), QStringLiteral("MidJourneyMsg"));
        JSON_COMPARE(subscription().where, Json({{"objectId", "T1"}}));

        clock->advance(100s); // the subscription is not made yet: no limit runs
        // No timer is scheduled at all yet, so the 100 s already passed cannot count toward the
        // limit.
        QCOMPARE(clock->pendingCount(), 0);
        Q_EMIT subscription().subscribed();
        // The first update after the acknowledgement writes the first text.
        Q_EMIT subscription().updated(task({{"objectId", "T1"}, {"process", 99}}));
        QCOMPARE(texts.size(), 1);

        // With the 45 s row the limit falls 45 s after the acknowledgement, not 45 s after
        // creation; one millisecond short of it nothing has fired yet.
        clock->advance(std::chrono::seconds(limitSeconds) - 1ms);
        QCOMPARE(texts.size(), 1);
        QCOMPARE(ended.count(), 0);
        clock->advance(1ms);
        QCOMPARE(texts.size(), 2);
        QCOMPARE(texts.back(), QStringLiteral("Task timed out, please try again"));
        QCOMPARE(ended.count(), 1);
        // Ending unsubscribes exactly once, and from this subscription.
        QCOMPARE(live.unsubscribed, std::vector<LiveQuerySubscription *>{&subscription()});

        // After the end, even a finishing update writes nothing and does not end the watch again.
        Q_EMIT subscription().updated(task({{"objectId", "T1"}, {"process", 100}}));
        QCOMPARE(texts.size(), 2);
        QCOMPARE(ended.count(), 1);
    }

    // Every update rewrites the message; only an integer "process" counts, and 100 ends the watch (the time limit
    // then does nothing).
    void updatesUntilComplete()
    {
        // Each update below writes a text, whether or not its process counts.
        auto watcher = newWatcher();
        QSignalSpy ended(watcher.get(), &MJTaskWatcher::ended);
        Q_EMIT subscription().subscribed();
        const std::vector<Json> updates{task({{"objectId", "T1"}, {"process", 45}}),
                                        task({{"objectId", "T1"}, {"process", "100"}}),
                                        task({{"objectId", "T1"}, {"process", 100.0}}),
                                        task({{"objectId", "T1"}})};
        for (const Json &update : updates)
            Q_EMIT subscription().updated(update);
        QCOMPARE(texts.size(), 4);
        QVERIFY(texts[1].contains(QStringLiteral("`100%`")));
        QVERIFY(texts[2].contains(QStringLiteral("`100.0%`")));
        QVERIFY(texts[3].contains(QStringLiteral("`null%`")));
        // The last integer seen stays: the text "100", the real 100.0 and the missing value leave
        // 45 in place.
        QCOMPARE(watcher->process(), 45);
        QCOMPARE(ended.count(), 0);

        // Only an integer 100 ends the watch and unsubscribes.
        Q_EMIT subscription().updated(task({{"objectId", "T1"}, {"process", 100}}));
        QCOMPARE(texts.size(), 5);
        QCOMPARE(watcher->process(), 100);
        QCOMPARE(ended.count(), 1);
        QCOMPARE(live.unsubscribed.size(), size_t(1));
        // Stepping well past the limit after the end writes no timeout text, so ending also stops
        // the timer.
        clock->advance(601s);
        QCOMPARE(texts.size(), 5);
    }

    // Updates sent before the subscription was made are read once when it is made: a task that already moved shows
    // its progress (and one that finished ends the watch); a task still at 0 keeps the waiting text.
    void progressMadeBeforeTheSubscriptionIsRead_data()
    {
        QTest::addColumn<int>("process");
        QTest::addColumn<int>("textsWritten");
        QTest::addColumn<bool>("ended");
        QTest::newRow("not started") << 0 << 0 << false;
        QTest::newRow("moving") << 40 << 1 << false;
        QTest::newRow("finished") << 100 << 1 << true;
    }

    void progressMadeBeforeTheSubscriptionIsRead()
    {
        QFETCH(int, process);
        QFETCH(int, textsWritten);
        QFETCH(bool, ended);
        // The TaskServer becomes the backend client the watcher finds in the locator; put returns
        // the stored pointer, cast back to set its row.
        auto *server = static_cast<TaskServer *>(
            ServiceLocator::instance().put<ParseClient>(std::make_unique<TaskServer>()));
        server->taskRow = task({{"objectId", "T1"}, {"process", process}});
        auto watcher = newWatcher();
        // The acknowledgement starts the single read of the task's current state.
        Q_EMIT subscription().subscribed();
        // The read is a coroutine, so the test polls until the server has been asked.
        QTRY_COMPARE(server->reads, 1);
        // Lets work queued after the read run before the texts are counted.
        QCoreApplication::processEvents();
        QCOMPARE(texts.size(), textsWritten);
        QCOMPARE(watcher->isEnded(), ended);
        // The "not started" row writes nothing, so first() would have no element to read.
        if (textsWritten)
            QVERIFY(texts.first().contains(QStringLiteral("`%1%`").arg(process)));
    }

    // A message that is gone (archived conversation) takes no text: the watch ends at once and writes no more.
    void goneMessageEndsTheWatch()
    {
        auto watcher = newWatcher();
        QSignalSpy ended(watcher.get(), &MJTaskWatcher::ended);
        Q_EMIT subscription().subscribed();
        // Written while the message exists: texts holds one entry from here on.
        Q_EMIT subscription().updated(task({{"objectId", "T1"}, {"process", 8}}));
        messageExists = false;
        // The callback refuses this write, which ends the watch and unsubscribes.
        Q_EMIT subscription().updated(task({{"objectId", "T1"}, {"process", 23}}));
        QCOMPARE(ended.count(), 1);
        QCOMPARE(live.unsubscribed.size(), size_t(1));
        messageExists = true;
        // With the message back, this update and the clock step write nothing, because the watch
        // has already ended.
        Q_EMIT subscription().updated(task({{"objectId", "T1"}, {"process", 41}}));
        clock->advance(601s);
        QCOMPARE(texts.size(), 1);

        // A watcher that goes while it watches ends its subscription.
        auto second = newWatcher();
        // The acknowledgement schedules the time limit for the second watcher.
        Q_EMIT subscription().subscribed();
        second.reset();
        QCOMPARE(live.unsubscribed.size(), size_t(2));
        // No timer is left behind, so destroying the watcher also dropped its pending limit.
        QCOMPARE(clock->pendingCount(), 0);
    }
};

QTEST_GUILESS_MAIN(MjReferenceTest)
#include "test_mjreference.moc"
