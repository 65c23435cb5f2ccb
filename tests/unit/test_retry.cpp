#include "backend/retry.h"
#include "support/logcapture.h"
#include "time/timesource.h"

#include <QCoro/QCoroTask>
#include <QTest>

#include <stdexcept>

using namespace talvora;
using namespace std::chrono_literals;

namespace {

ParseResponse failed(int attempt)
{
    return ParseResponse::failure({ParseError::Kind::Connection, 100, QStringLiteral("attempt %1").arg(attempt)});
}

} // namespace

class RetryTest : public QObject {
    Q_OBJECT

private:
    std::shared_ptr<ManualTimeSource> clock;

private Q_SLOTS:
    void init()
    {
        clock = std::make_shared<ManualTimeSource>();
        setTimeSource(clock);
    }
    void cleanup() { setTimeSource(nullptr); }

    void retriesWithGrowingWaits_data()
    {
        QTest::addColumn<int>("failuresBeforeSuccess");
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<int>("attempts");
        QTest::addColumn<int>("waitedSeconds");
        QTest::addColumn<QStringList>("retryLines");

        QTest::newRow("success at once") << 0 << true << 1 << 0 << QStringList{};
        QTest::newRow("success on the second attempt") << 1 << true << 2 << 1 << QStringList{"Parse Retry: 1 getAll x"};
        QTest::newRow("success on the fifth attempt")
            << 4 << true << 5 << 10
            << QStringList{"Parse Retry: 1 getAll x", "Parse Retry: 2 getAll x", "Parse Retry: 3 getAll x",
                           "Parse Retry: 4 getAll x"};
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
        auto starter = [&]() -> QCoro::Task<ParseResponse> {
            sentAt.push_back(clock->elapsed());
            const int attempt = ++sent;
            if (attempt > failuresBeforeSuccess)
                co_return ParseResponse::ok(Json{{"attempt", attempt}});
            co_return failed(attempt);
        };

        std::optional<ParseResponse> result;
        std::chrono::milliseconds finishedAt{-1};
        auto run = [&]() -> QCoro::Task<void> {
            ParseRequestStarter request = starter;
            const QString name = QStringLiteral("getAll x");
            result = co_await retryParseRequest(request, name);
            finishedAt = clock->elapsed();
        };
        auto task = run();
        for (int step = 0; step < 300 && !result; ++step) {
            QCoreApplication::processEvents();
            if (!result)
                clock->advance(100ms);
        }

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
        QCOMPARE(log.linesStartingWith(QStringLiteral("Parse Retry: ")), retryLines);
    }

    void exceptionReachesTheCaller()
    {
        int sent = 0;
        auto starter = [&]() -> QCoro::Task<ParseResponse> {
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
                co_await retryParseRequest(request, name);
            } catch (const std::runtime_error &e) {
                caught = QString::fromUtf8(e.what());
            }
            done = true;
        };
        auto task = run();
        for (int step = 0; step < 100 && !done; ++step) {
            QCoreApplication::processEvents();
            clock->advance(500ms);
        }
        QVERIFY(done);
        QCOMPARE(caught, QStringLiteral("broken attempt"));
        QCOMPARE(sent, 2); // the loop ended with the exception
    }
};

QTEST_GUILESS_MAIN(RetryTest)
#include "test_retry.moc"
