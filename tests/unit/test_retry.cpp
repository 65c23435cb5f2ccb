/*
 * Checks retryParseRequest against a manual clock. Each test builds a starter lambda that counts
 * and times attempts, runs the retry inside a coroutine, and drives the event loop and the clock
 * by hand until the coroutine stores its result. The retry's waits follow the ManualTimeSource
 * installed in init, so every expected time is an exact multiple of 100 ms. The tests check how
 * many attempts are made, the wait between them, which failure is handed back, that exceptions
 * pass through, how the retry stops once the client or the requester is destroyed, and the log
 * lines it writes.
 */
#include "backend/retry.h"
#include "support/logcapture.h"
#include "support/pinserver.h"
#include "time/timesource.h"

#include <QCoro/QCoroTask>
#include <QTest>

#include <stdexcept>

using namespace talvora;
using namespace std::chrono_literals;

namespace {

// Builds a connection failure with code 100 whose message names the attempt, so a test can tell
// which attempt's failure the retry handed back.
ParseResponse failed(int attempt)
{
    return ParseResponse::failure({ParseError::Kind::Connection, 100, QStringLiteral("attempt %1").arg(attempt)});
}

} // namespace

class RetryTest : public QObject {
    Q_OBJECT

private:
    // Replaced by a new clock before every test, so elapsed times start at zero in each case.
    std::shared_ptr<ManualTimeSource> clock;
    // Default client and requester for tests that never destroy them; the give-up test makes its
    // own so it can delete them.
    test::PinServer client;
    QObject requester;

    // Moves the clock on in steps of 100 ms until the retried request has yielded (at most 30 s).
    void runUntil(const std::optional<ParseResponse> &result)
    {
        // Events are processed before the clock moves, so a coroutine resumed by the last advance
        // can store its result first. The clock only moves while no result exists, which keeps
        // finishedAt at the exact moment of completion. 300 steps give a 30 s budget, well past
        // the 15 s the longest case needs.
        for (int step = 0; step < 300 && !result; ++step) {
            QCoreApplication::processEvents();
            if (!result)
                clock->advance(100ms);
        }
    }

private Q_SLOTS:
    void init()
    {
        clock = std::make_shared<ManualTimeSource>();
        setTimeSource(clock);
    }
    // Clears the time source after each test, so the next init installs a fresh one.
    void cleanup() { setTimeSource(nullptr); }

    void retriesWithGrowingWaits_data()
    {
        QTest::addColumn<int>("failuresBeforeSuccess");
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<int>("attempts");
        QTest::addColumn<int>("waitedSeconds");
        QTest::addColumn<QStringList>("retryLines");

        // Attempt n is sent n seconds after attempt n-1, so a second attempt comes at 1 s. A retry
        // line is written only when an attempt is sent again.
        QTest::newRow("success at once") << 0 << true << 1 << 0 << QStringList{};
        QTest::newRow("success on the second attempt") << 1 << true << 2 << 1 << QStringList{"Parse Retry: 1 getAll x"};
        // Four failures: attempts go out at 0, 1, 3, 6 and 10 s, so the fifth succeeds at 1 + 2 +
        // 3 + 4 = 10 s, with one retry line per resend.
        QTest::newRow("success on the fifth attempt")
            << 4 << true << 5 << 10
            << QStringList{"Parse Retry: 1 getAll x", "Parse Retry: 2 getAll x", "Parse Retry: 3 getAll x",
                           "Parse Retry: 4 getAll x"};
        // 99 failures outlast the limit. Five attempts are sent, then a final 5 s wait ends at 1 +
        // 2 + 3 + 4 + 5 = 15 s. That last wait sends nothing, so it adds no retry line.
        QTest::newRow("five failures") << 99 << false << 5 << 15
                                       << QStringList{"Parse Retry: 1 getAll x", "Parse Retry: 2 getAll x",
                                                      "Parse Retry: 3 getAll x", "Parse Retry: 4 getAll x"};
    }

    void retriesWithGrowingWaits()
    {
        QFETCH(int, failuresBeforeSuccess);
        QFETCH(bool, succeeds);
        QFETCH(int, attempts);
        QFETCH(int, waitedSeconds);
        QFETCH(QStringList, retryLines);

        test::LogCapture log;
        int sent = 0;
        std::vector<std::chrono::milliseconds> sentAt;
        // Records when each attempt is sent and fails until more than failuresBeforeSuccess
        // attempts were made. A success carries its attempt number, so the returned result can be
        // matched to the last attempt.
        auto starter = [&](ParseClient &) -> QCoro::Task<ParseResponse> {
            sentAt.push_back(clock->elapsed());
            const int attempt = ++sent;
            if (attempt > failuresBeforeSuccess)
                co_return ParseResponse::ok(Json{{"attempt", attempt}});
            co_return failed(attempt);
        };

        std::optional<ParseResponse> result;
        std::chrono::milliseconds finishedAt{-1};
        // finishedAt is read right after the retry resumes this coroutine; with runUntil's
        // stepping it equals the total time spent waiting.
        auto run = [&]() -> QCoro::Task<void> {
            ParseRequestStarter request = starter;
            const QString name = QStringLiteral("getAll x");
            result = co_await retryParseRequest(client, requester, request, name);
            finishedAt = clock->elapsed();
        };
        // The task stays alive in this local for the whole test while runUntil drives it.
        auto task = run();
        runUntil(result);

        QVERIFY(result.has_value());
        QCOMPARE(sent, attempts);
        QCOMPARE(result->success, succeeds);
        QCOMPARE(finishedAt.count(), std::chrono::milliseconds(std::chrono::seconds(waitedSeconds)).count());
        if (succeeds) {
            QCOMPARE(result->result.at("attempt").get<int>(), attempts);
        } else {
            QCOMPARE(result->error.message, QStringLiteral("attempt 5")); // the last failure is handed back
        }
        // Each attempt is sent anew after a wait as long as the attempts made so far.
        for (int i = 1; i < static_cast<int>(sentAt.size()); ++i) {
            const auto gap = sentAt[i] - sentAt[i - 1];
            QCOMPARE(gap, std::chrono::milliseconds(std::chrono::seconds(i)));
        }
        // Only lines with the retry prefix are compared, in order, so other log output does not
        // matter.
        QCOMPARE(log.linesStartingWith(QStringLiteral("Parse Retry: ")), retryLines);
    }

    void exceptionReachesTheCaller()
    {
        // The second attempt throws from inside the starter. The exception must leave
        // retryParseRequest as it is, instead of counting as a failed attempt that gets retried.
        int sent = 0;
        auto starter = [&](ParseClient &) -> QCoro::Task<ParseResponse> {
            ++sent;
            if (sent == 2)
                throw std::runtime_error("broken attempt");
            co_return failed(sent);
        };
        QString caught;
        bool done = false;
        auto run = [&]() -> QCoro::Task<void> {
            try {
                ParseRequestStarter request = starter;
                const QString name = QStringLiteral("fn");
                co_await retryParseRequest(client, requester, request, name);
            } catch (const std::runtime_error &e) {
                caught = QString::fromUtf8(e.what());
            }
            done = true;
        };
        auto task = run();
        // Each step moves the clock 500 ms, so the first 1 s wait is over after two steps.
        // QVERIFY(done) fails if the coroutine never finishes within the 100 steps.
        for (int step = 0; step < 100 && !done; ++step) {
            QCoreApplication::processEvents();
            clock->advance(500ms);
        }
        QVERIFY(done);
        QCOMPARE(caught, QStringLiteral("broken attempt"));
        QCOMPARE(sent, 2); // the loop ended with the exception
    }

    // The client or the object that takes the answer is destroyed (the program ends, the user signs out) while the
    // request waits to be sent again, or during an attempt: nothing more is sent through it, and the last failure is
    // handed back when the wait ends, or at once after the attempt.
    void givesUpOnceClientOrRequesterIsGone_data()
    {
        QTest::addColumn<bool>("clientGoes");
        QTest::addColumn<int>("goneAtMs");          // -1: during the attempt below
        QTest::addColumn<int>("goneDuringAttempt");
        QTest::addColumn<int>("attempts");
        QTest::addColumn<int>("finishedAtMs");

        // Attempts go out at 0, 1, 3, 6 and 10 s, and the waits end at 1, 3, 6, 10 and 15 s.
        // Destruction during a wait lets that wait run out, and the result comes at its end: 500
        // ms falls in the first wait (done at 1000), 4500 in the third (6000), 12000 in the fifth
        // (15000).
        QTest::newRow("client, first wait") << true << 500 << 0 << 1 << 1000;
        QTest::newRow("requester, first wait") << false << 500 << 0 << 1 << 1000;
        QTest::newRow("client, third wait") << true << 4500 << 0 << 3 << 6000;
        QTest::newRow("requester, last wait") << false << 12000 << 0 << 5 << 15000;
        // Destruction during an attempt hands back that attempt's failure at once, at the time it
        // was sent: 1000 ms for the second attempt, 0 for the first.
        QTest::newRow("client, during the second attempt") << true << -1 << 2 << 2 << 1000;
        QTest::newRow("requester, during the first attempt") << false << -1 << 1 << 1 << 0;
    }

    void givesUpOnceClientOrRequesterIsGone()
    {
        QFETCH(bool, clientGoes);
        QFETCH(int, goneAtMs);
        QFETCH(int, goneDuringAttempt);
        QFETCH(int, attempts);
        QFETCH(int, finishedAtMs);

        test::LogCapture log;
        auto ownClient = std::make_unique<test::PinServer>();
        auto ownRequester = std::make_unique<QObject>();
        // Deletes either the client or the requester, as the row says; it runs from the timer or
        // from inside the starter.
        const auto destroy = [&] {
            if (clientGoes)
                ownClient.reset();
            else
                ownRequester.reset();
        };
        int sent = 0;
        auto starter = [&](ParseClient &) -> QCoro::Task<ParseResponse> {
            const int attempt = ++sent;
            // Attempt numbers start at 1, so a goneDuringAttempt of 0 never destroys anything
            // here.
            if (attempt == goneDuringAttempt)
                destroy();
            co_return failed(attempt);
        };
        std::shared_ptr<TimerHandle> goneTimer;
        // Without a timer (goneAtMs -1), the only destruction is the one inside the starter.
        if (goneAtMs >= 0)
            goneTimer = clock->startTimer(std::chrono::milliseconds(goneAtMs), destroy);

        std::optional<ParseResponse> result;
        std::chrono::milliseconds finishedAt{-1};
        auto run = [&]() -> QCoro::Task<void> {
            ParseRequestStarter request = starter;
            const QString name = QStringLiteral("getAll x");
            result = co_await retryParseRequest(*ownClient, *ownRequester, request, name);
            finishedAt = clock->elapsed();
        };
        auto task = run();
        runUntil(result);
        // Past every wait the request could still have made.
        clock->advance(20s);

        QVERIFY(result.has_value());
        QCOMPARE(sent, attempts);
        QVERIFY(!result->success);
        QCOMPARE(result->error.message, QStringLiteral("attempt %1").arg(attempts));
        QCOMPARE(finishedAt.count(), finishedAtMs);
        // A wait cut short by destruction sends nothing, so it writes no retry line; that leaves
        // one line per resent attempt.
        QCOMPARE(log.linesStartingWith(QStringLiteral("Parse Retry: ")).size(), attempts - 1);
        // Exactly one give-up line is written, naming the object that went away and the request.
        QCOMPARE(log.linesStartingWith(QStringLiteral("Backend request given up, ")),
                 QStringList{QStringLiteral("Backend request given up, the %1 is gone: getAll x")
                                 .arg(clientGoes ? QStringLiteral("client") : QStringLiteral("requester"))});
    }
};

QTEST_GUILESS_MAIN(RetryTest)
#include "test_retry.moc"
