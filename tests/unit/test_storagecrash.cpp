// A program killed while an answer streams into its box: the box stays sound and keeps what was streamed a second
// before the kill.
#include "chat/conversationstore.h"
#include "chat/messagehistoryrecorder.h"
#include "storage/storagebox.h"
#include "support/recordedchat.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

using namespace talvora;
using Clock = std::chrono::steady_clock;

namespace {

// The streamed answer after `pieces` pieces.
QString streamedText(int pieces)
{
    QString text;
    for (int i = 0; i < pieces; ++i)
        text += QStringLiteral("w%1 ").arg(i);
    return text;
}

// Whether `text` is how the streamed answer began: whole pieces in order.
bool isStreamPrefix(const QString &text)
{
    QString stream;
    for (int i = 0; stream.size() < text.size(); ++i)
        stream += QStringLiteral("w%1 ").arg(i);
    return stream == text;
}

// The child: records conversation `key` into the box at `path` and streams its answer at 1,000 pieces a second
// without end, printing "streamed N T" (N pieces handed over by steady-clock nanoseconds T) every 20 pieces.
int runStreamingChild(const QString &path, const QString &key)
{
    auto box = QCoro::waitFor(StorageBox::open(path));
    if (!box)
        return 2;
    test::RecordedChat conversation(key);
    MessageHistoryRecorder recorder(conversation, [box] { return box; });
    conversation.messages.append(ChatMessage::userChat(QStringLiteral("Tell a long story"), false));
    const auto reply = conversation.messages.append(ChatMessage::assistant(QString()));

    const auto start = Clock::now();
    for (int n = 1;; ++n) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(n));
        // As a streamed piece reaches the list: appended in place.
        conversation.messages.appendContent(reply, QStringLiteral("w%1 ").arg(n - 1));
        if (n % 20 == 0) {
            std::printf("streamed %d %lld\n", n,
                        static_cast<long long>(
                            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
                                .count()));
            std::fflush(stdout);
        }
    }
}

// Every row of the file as another connection reads it, a value kept as pieces joined; empty when the file fails
// SQLite's integrity check (`check` says what it found).
std::map<std::string, std::string> checkedRows(const QString &path, QString *check)
{
    std::map<std::string, std::string> rows;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        *check = QStringLiteral("cannot open");
        sqlite3_close(db);
        return rows;
    }
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr);
    *check = sqlite3_step(stmt) == SQLITE_ROW
        ? QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)))
        : QStringLiteral("no answer");
    sqlite3_finalize(stmt);
    for (const char *sql : {"SELECT key, value FROM kv", "SELECT key, value FROM kv_piece ORDER BY key, idx"}) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK)
            continue;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            rows[reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0))]
                += std::string(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 1)),
                               size_t(sqlite3_column_bytes(stmt, 1)));
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return rows;
}

} // namespace

class StorageCrashTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void killedWhileStreamingKeepsTheBoxSound()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("box.sqlite"));
        // Each trial streams another conversation into the same file; what earlier trials kept must stay.
        std::map<QString, int> kept;
        for (int trial = 0; trial < 4; ++trial) {
            const QString key = QStringLiteral("trial%1").arg(trial);
            QProcess child;
            child.setProgram(QCoreApplication::applicationFilePath());
            child.setArguments({QStringLiteral("--stream-into"), path, key});
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child.start();
            QVERIFY(child.waitForStarted());

            // The kill comes at a random moment 0.3 to 3 s after the stream began.
            const int delayMs = 300 + int(QRandomGenerator::global()->bounded(2700));
            QByteArray output;
            while (!output.contains("streamed ") && child.waitForReadyRead(30000))
                output += child.readAllStandardOutput();
            QVERIFY2(output.contains("streamed "), "the child did not start streaming");
            QTest::qWait(delayMs);
            const auto killedAt = Clock::now();
            child.kill();
            QVERIFY(child.waitForFinished(30000));
            output += child.readAllStandardOutput();

            // The pieces handed over more than a second before the kill.
            int due = 0;
            const auto dueBy = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   (killedAt - std::chrono::seconds(1)).time_since_epoch())
                                   .count();
            for (const QByteArray &line : output.split('\n')) {
                const QList<QByteArray> fields = line.split(' ');
                if (fields.size() == 3 && fields[0] == "streamed" && fields[2].toLongLong() <= dueBy)
                    due = std::max(due, fields[1].toInt());
            }

            QString check;
            const auto rows = checkedRows(path, &check);
            QCOMPARE(check, QStringLiteral("ok"));
            for (const auto &[name, value] : rows)
                QVERIFY2(nlohmann::json::accept(value), name.c_str());

            auto box = QCoro::waitFor(StorageBox::open(path));
            QVERIFY(box);
            ConversationStore &store = ConversationStore::of(*box);
            kept[key] = due;
            for (const auto &[name, pieces] : kept) {
                const auto stored = store.find(name);
                QVERIFY2(stored && stored->message.size() == 2, qPrintable(name));
                const QString answer = stored->message.at(1).content();
                QVERIFY2(streamedText(pieces).size() <= answer.size(),
                         qPrintable(QStringLiteral("%1 (killed after %2 ms): %3 pieces due, %4 characters kept")
                                        .arg(name)
                                        .arg(delayMs)
                                        .arg(pieces)
                                        .arg(answer.size())));
                QVERIFY2(isStreamPrefix(answer), qPrintable(name));
            }
        }
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 4 && qstrcmp(argv[1], "--stream-into") == 0)
        return runStreamingChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    StorageCrashTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_storagecrash.moc"
