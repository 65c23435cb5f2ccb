/*
 * Unit tests for StorageBox, a key-value store kept in an SQLite file, run under QtTest with QCoro
 * tasks driven to completion by QCoro::waitFor. Each test gets a fresh temporary path from init().
 * It writes through put, putPieces, putPieceGroups, remove and clear, then checks memory through
 * get, keys and value, and checks the file through rowsOnDisk, which uses a connection of its own.
 * The counters commitCount, bytesWritten and valuesWritten let tests bound how many transactions
 * and bytes a burst costs. main doubles as a child writer when given --child-writer, so one test
 * can kill a process mid-write and inspect the file it leaves.
 */
#include "storage/storagebox.h"
#include "support/testhelpers.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <cstdio>

using talvora::StorageBox;

namespace {

using Rows = std::map<std::string, std::string>;

// What another connection reads from the file: the rows as they are on disk, not the box's memory. A value kept as
// pieces is their rows joined in order.
Rows rowsOnDisk(const QString &path)
{
    Rows rows;
    sqlite3 *db = nullptr;
    // Without SQLITE_OPEN_CREATE a missing file is not created: the open fails and the result is
    // an empty map.
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        // Both tables fold into one map with +=, so piece rows append to their key's text in idx
        // order. A key left in both tables would show its plain value with the pieces appended,
        // which the equality checks in the tests would catch.
        for (const char *sql : {"SELECT key, value FROM kv", "SELECT key, value FROM kv_piece ORDER BY key, idx"}) {
            sqlite3_stmt *stmt = nullptr;
            if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK) {
                while (sqlite3_step(stmt) == SQLITE_ROW) {
                    // The length comes from sqlite3_column_bytes, read after sqlite3_column_text,
                    // so the text is exact to the byte and does not stop at an embedded NUL.
                    rows[std::string(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)),
                                     size_t(sqlite3_column_bytes(stmt, 0)))]
                        += std::string(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 1)),
                                       size_t(sqlite3_column_bytes(stmt, 1)));
                }
            }
            // sqlite3_finalize accepts a null statement, so a failed prepare needs no separate
            // branch.
            sqlite3_finalize(stmt);
        }
    }
    sqlite3_close(db);
    return rows;
}

// An unreadable or missing file gives an empty array, so a missing -wal file simply contains
// nothing.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::shared_ptr<StorageBox> openBox(const QString &path)
{
    // waitFor runs an event loop until the open task finishes; the result is null when the path
    // cannot be opened, as unopenablePathYieldsNull expects.
    return QCoro::waitFor(StorageBox::open(path));
}

// The value the crash child writes for step n: big enough that a kill often lands inside a transaction, and
// self-checking, so a torn value shows.
std::string childValue(int n)
{
    // ordered_json keeps "n" before "fill", so dump is deterministic and the stored text can be
    // compared byte for byte with childValue(n). For n = 1 the fill is 65536 'b' characters.
    nlohmann::ordered_json value;
    value["n"] = n;
    value["fill"] = std::string(64 * 1024, char('a' + n % 26));
    return value.dump();
}

// The same as pieces, of which each step changes the first and one of the others: a kill must never leave some
// pieces of one step with others of another.
std::vector<std::string> childPieces(int n)
{
    // For n = 3 this gives 33 pieces: the opening piece with "n":3, then 16 fill strings, each
    // followed by a separator. Fill slot 3 holds 'd' and the other slots hold '-'; the last
    // separator closes the array and the object.
    std::vector<std::string> pieces{"{\"n\":" + std::to_string(n) + ",\"fill\":[\""};
    for (int k = 0; k < 16; ++k) {
        pieces.push_back(std::string(4096, k == n % 16 ? char('a' + n % 26) : '-'));
        pieces.push_back(k < 15 ? "\",\"" : "\"]}");
    }
    return pieces;
}

// Joins the pieces so the stored text can be compared with what step n wrote in pieces mode.
std::string childPiecesValue(int n)
{
    std::string text;
    for (const auto &piece : childPieces(n))
        text += piece;
    return text;
}

// Writes "counter" without end, printing "persisted N" each time step N is known to be on disk.
int runChildWriter(const QString &path, bool pieces)
{
    // path and pieces are lambda parameters rather than captures, so they are copied into the
    // coroutine frame instead of living in the temporary lambda object. The loop never ends on its
    // own: the process returns only with 2 when open fails or with 3 when a flush fails.
    return QCoro::waitFor([](QString path, bool pieces) -> QCoro::Task<int> {
        auto box = co_await StorageBox::open(path);
        if (!box)
            co_return 2;
        // Pieces that did not change are handed over as the same shared texts.
        std::map<std::string, talvora::storage::SharedText> shared;
        for (int n = 1;; ++n) {
            if (pieces) {
                std::vector<talvora::storage::SharedText> texts;
                for (const auto &piece : childPieces(n)) {
                    // operator[] inserts a null entry the first time a piece's content is seen,
                    // and the next line fills it; later equal pieces reuse that pointer.
                    auto &text = shared[piece];
                    if (!text)
                        text = std::make_shared<const std::string>(piece);
                    texts.push_back(text);
                }
                box->putPieces("counter", std::move(texts));
            } else {
                box->put("counter", childValue(n));
            }
            // The line is printed only after flushAsync reports success, so each reported N is a
            // step the parent may expect to find on disk.
            if (n % 10 == 0) {
                if (!co_await box->flushAsync())
                    co_return 3;
                std::printf("persisted %d\n", n);
                // stdout to a pipe is block-buffered. Without this flush the parent could wait for
                // lines that are still in the buffer and are lost at the kill.
                std::fflush(stdout);
            }
        }
    }(path, pieces));
}

// A per-box object that counts how many of its kind live.
struct Companion {
    // Keeps the box it was made for, so the test can check that companion<Companion>() hands the
    // owning box to the constructor.
    explicit Companion(StorageBox &box)
        : box(&box)
    {
        ++alive;
    }
    ~Companion() { --alive; }
    // With copying deleted, no instance can come into being without passing through the counting
    // constructor.
    Companion(const Companion &) = delete;
    StorageBox *box;
    static inline int alive = 0;
};


// Returns the largest number found after a "persisted " prefix (10 characters), or previous if
// none is larger. For "persisted 10\npersisted 20\n" and previous 0 it returns 20. A line torn
// between reads parses low or as 0, and max ignores that.
int lastPersisted(const QByteArray &output, int previous)
{
    int last = previous;
    for (const QByteArray &line : output.split('\n')) {
        if (line.startsWith("persisted "))
            last = std::max(last, line.mid(10).toInt());
    }
    return last;
}

} // namespace

class StorageBoxTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QtTest calls this before every test function. Replacing m_dir deletes the previous temporary
    // folder, and the "boxes" subfolder does not exist yet, so open must create it.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_path = m_dir->filePath(QStringLiteral("boxes/user1.sqlite"));
    }

    // The first two rows would change if anything parsed and re-serialised the JSON, the third is
    // the zero-length case, and the last crosses 8 MB.
    void valuesSurviveReopenByteForByte_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("key order and spacing") << QByteArray(" {\"z\":1, \"a\":[1,2,{\"b\":null}],\n\"m\":\"x\"} ");
        QTest::newRow("utf-8") << QByteArray("{\"text\":\"你好，世界 🌍 — ünïcödé \\u0000 \\\"q\\\"\"}");
        QTest::newRow("empty text") << QByteArray();
        QByteArray large;
        large.reserve(8 * 1024 * 1024);
        large += "[\"";
        // Appends base-36 numbers until the size reaches 8 MiB, so the final value is slightly
        // over 8 MiB plus the two closing bytes.
        for (int i = 0; large.size() < 8 * 1024 * 1024; ++i)
            large += QByteArray::number(i, 36);
        large += "\"]";
        QTest::newRow("8 MB") << large;
    }

    void valuesSurviveReopenByteForByte()
    {
        QFETCH(QByteArray, value);
        const std::string text = value.toStdString();
        {
            auto box = openBox(m_path);
            QVERIFY(box);
            QVERIFY(box->keys().empty());
            box->put("value", text);
            QCOMPARE(box->get("value"), std::optional<std::string>(text));
            // Destroying the box without an explicit flush must still persist.
        }
        auto box = openBox(m_path);
        QVERIFY(box);
        // The reopened box must start from the file alone, since the first box was destroyed with
        // the inner scope.
        QCOMPARE(box->keys(), std::vector<std::string>{"value"});
        QVERIFY(box->get("value") == text);
        QVERIFY(rowsOnDisk(m_path) == Rows({{"value", text}}));
    }

    // Covers overwrite, removal of a present key and removal of a missing key, which must not
    // fail. The last removal is never flushed, so only destruction can carry it to the file.
    void overwriteAndRemoveReachTheFile()
    {
        {
            auto box = openBox(m_path);
            QVERIFY(box);
            box->put("a", "1");
            box->put("b", "2");
            box->put("c", "3");
            QVERIFY(QCoro::waitFor(box->flushAsync()));
            QVERIFY(rowsOnDisk(m_path) == Rows({{"a", "1"}, {"b", "2"}, {"c", "3"}}));

            box->put("b", "[\"two\"]");
            box->remove("a");
            box->remove("missing");
            QVERIFY(!box->contains("a"));
            QVERIFY(!box->get("a"));
            QVERIFY(box->contains("b"));
            QVERIFY(QCoro::waitFor(box->flushAsync()));
            QVERIFY(rowsOnDisk(m_path) == Rows({{"b", "[\"two\"]"}, {"c", "3"}}));
            box->remove("c");
        }
        auto box = openBox(m_path);
        QVERIFY(box);
        QCOMPARE(box->keys(), std::vector<std::string>{"b"});
        QCOMPARE(box->get("b"), std::optional<std::string>("[\"two\"]"));
    }

    void piecesAreStoredJoined_data()
    {
        QTest::addColumn<std::vector<std::string>>("pieces");
        QTest::newRow("entries of a list") << std::vector<std::string>{"[", "{\"a\":1}", ",", "{\"b\":[]}", "]"};
        QTest::newRow("no pieces") << std::vector<std::string>{};
        QTest::newRow("empty pieces") << std::vector<std::string>{"", "[]", ""};
        // A character split between two pieces comes out whole.
        QTest::newRow("utf-8 split") << std::vector<std::string>{"[\"\xe4\xbd", "\xa0\xe5\xa5\xbd\"]"};
        // "[" plus 2000 quoted strings, 1999 commas and "]" is 4001 pieces. The strings are 4098
        // bytes each, about 8.2 MB in all.
        std::vector<std::string> many{"["};
        for (int i = 0; i < 2000; ++i) {
            if (i > 0)
                many.push_back(",");
            many.push_back("\"" + std::string(4096, char('a' + i % 26)) + "\"");
        }
        many.push_back("]");
        QTest::newRow("8 MB in 4000 pieces") << many;
    }

    void piecesAreStoredJoined()
    {
        QFETCH(std::vector<std::string>, pieces);
        std::string joined;
        std::vector<talvora::storage::SharedText> shared;
        for (const auto &piece : pieces) {
            joined += piece;
            shared.push_back(std::make_shared<const std::string>(piece));
        }
        shared.push_back(nullptr); // counts as empty
        {
            auto box = openBox(m_path);
            QVERIFY(box);
            // A plain value written first must vanish when pieces replace it. rowsOnDisk would
            // prepend a leftover kv row to the joined pieces.
            box->put("value", "\"before\"");
            box->putPieces("value", shared);
            box->put("other", "1");
            QVERIFY(box->get("value") == joined);
            // Joined once, then the same text.
            QCOMPARE(box->value("value").get(), box->value("value").get());
            QVERIFY(QCoro::waitFor(box->flushAsync()));
            QVERIFY(rowsOnDisk(m_path) == Rows({{"value", joined}, {"other", "1"}}));
            // Written again in pieces before anyone read it: only the newest value reaches the file.
            box->putPieces("value", {shared.begin(), shared.end() - 1});
            // "other" switches from a plain row to a single piece, which the final rowsOnDisk
            // check sees as "2".
            box->putPieces("other", {std::make_shared<const std::string>("2")});
        }
        QVERIFY(rowsOnDisk(m_path) == Rows({{"value", joined}, {"other", "2"}}));
        auto box = openBox(m_path);
        QVERIFY(box);
        QVERIFY(box->get("value") == joined);
    }

    void piecesAndTextsReplaceEachOther()
    {
        auto box = openBox(m_path);
        QVERIFY(box);
        auto text = [](const char *t) { return std::make_shared<const std::string>(t); };
        box->putPieces("k", {text("["), text("1"), text("]")});
        // A plain put replaces a pieced value both in memory and, after the flush, in the file.
        box->put("k", "[2]");
        QCOMPARE(box->get("k"), std::optional<std::string>("[2]"));
        QVERIFY(QCoro::waitFor(box->flushAsync()));
        QVERIFY(rowsOnDisk(m_path) == Rows({{"k", "[2]"}}));
        box->putPieces("k", {text("["), text("3"), text("]")});
        QCOMPARE(box->get("k"), std::optional<std::string>("[3]"));
        // Groups of pieces, one of them given twice and one null, join in order.
        using Group = std::vector<talvora::storage::SharedText>;
        const auto inner = std::make_shared<const Group>(Group{text("\"x\""), text(",")});
        // The groups join as "[" + "\"x\"," + nothing for the null group + "\"x\"," + "0]", giving
        // ["x","x",0].
        box->putPieceGroups("g", {std::make_shared<const Group>(Group{text("[")}), inner, nullptr, inner,
                                  std::make_shared<const Group>(Group{text("0]")})});
        QCOMPARE(box->get("g"), std::optional<std::string>("[\"x\",\"x\",0]"));
        QVERIFY(QCoro::waitFor(box->flushAsync()));
        QVERIFY(rowsOnDisk(m_path) == Rows({{"k", "[3]"}, {"g", "[\"x\",\"x\",0]"}}));
        box->remove("g");
        box->remove("k");
        QVERIFY(!box->get("k"));
        QVERIFY(QCoro::waitFor(box->flushAsync()));
        QVERIFY(rowsOnDisk(m_path).empty());
        // A burst of pieced writes coalesces like puts.
        const quint64 commits = box->commitCount();
        for (int i = 0; i < 1000; ++i)
            box->putPieces("k", {text("["), std::make_shared<const std::string>(std::to_string(i)), text("]")});
        QVERIFY(QCoro::waitFor(box->flushAsync()));
        QVERIFY(box->commitCount() - commits <= 3);
        QVERIFY(rowsOnDisk(m_path) == Rows({{"k", "[999]"}}));
    }

    void onlyChangedPiecesReachTheFile()
    {
        using talvora::storage::SharedText;
        // 256 pieces of 16384 + 3 bytes plus "[" and "0]" come to 4,195,075 bytes, just over the 4
        // MiB asserted at 324.
        std::vector<SharedText> pieces{std::make_shared<const std::string>("[")};
        for (int i = 0; i < 256; ++i)
            pieces.push_back(
                std::make_shared<const std::string>("\"" + std::string(16 * 1024, char('a' + i % 26)) + "\","));
        pieces.push_back(std::make_shared<const std::string>("0]"));
        auto expected = [&] {
            std::string text;
            for (const auto &piece : pieces)
                text += *piece;
            return text;
        };
        {
            auto box = openBox(m_path);
            QVERIFY(box);
            box->putPieces("big", pieces);
            QVERIFY(QCoro::waitFor(box->flushAsync()));
            const quint64 bytes = box->bytesWritten();
            QVERIFY(bytes > 4 * 1024 * 1024);

            // One piece of the 4 MB changes: the file gets about that piece, not the whole value again.
            pieces[100] = std::make_shared<const std::string>("\"" + std::string(16 * 1024, 'Z') + "\",");
            box->putPieces("big", pieces);
            QVERIFY(QCoro::waitFor(box->flushAsync()));
            // The bound is 256 KiB for a piece of about 16 KiB; rewriting the whole 4 MB value
            // would exceed it many times over.
            QVERIFY2(box->bytesWritten() - bytes < 256 * 1024,
                     qPrintable(QString::number(box->bytesWritten() - bytes)));
            QVERIFY(rowsOnDisk(m_path) == Rows({{"big", expected()}}));

            // New copies of equal pieces write nothing either; fewer pieces drop the rows left over.
            for (auto &piece : pieces)
                piece = std::make_shared<const std::string>(*piece);
            // Keeps pieces 0 to 9 and the final "0]", 11 in all. Any piece rows left over from the
            // 258 would show in the joined text rowsOnDisk returns.
            pieces.erase(pieces.begin() + 10, pieces.end() - 1);
            const quint64 before = box->bytesWritten();
            box->putPieces("big", pieces);
            QVERIFY(QCoro::waitFor(box->flushAsync()));
            QVERIFY(box->bytesWritten() - before < 256 * 1024);
            QVERIFY(rowsOnDisk(m_path) == Rows({{"big", expected()}}));
        }
        // Read back from the file, then written as a text and as pieces again.
        auto box = openBox(m_path);
        QVERIFY(box);
        QVERIFY(box->get("big") == expected());
        // The pieces read back are known piece by piece: writing the same value again costs next to nothing.
        box->putPieces("big", pieces);
        box->put("other", "1");
        QVERIFY(QCoro::waitFor(box->flushAsync()));
        // The reopened box counts its own bytes from zero, so this total covers both the unchanged
        // pieced value and "other".
        QVERIFY(box->bytesWritten() < 64 * 1024);
        QVERIFY(rowsOnDisk(m_path) == Rows({{"big", expected()}, {"other", "1"}}));
        box->put("big", "[]");
        QVERIFY(QCoro::waitFor(box->flushAsync()));
        QVERIFY(rowsOnDisk(m_path) == Rows({{"big", "[]"}, {"other", "1"}}));
        box->putPieces("big", pieces);
        // The pieced write just before clear must be erased, while the write made after clear
        // started must survive.
        auto erase = box->clear();
        box->putPieces("after", {pieces[0], pieces[1]});
        QVERIFY(QCoro::waitFor(erase));
        QVERIFY(QCoro::waitFor(box->flushAsync()));
        QVERIFY(rowsOnDisk(m_path) == Rows({{"after", *pieces[0] + *pieces[1]}}));
    }

    // Revision 0 means the key is absent. Each write of the key, even with an equal value or an
    // empty piece list, must give a new number; writes of other keys leave it unchanged. Removal
    // and clear bring it back to 0.
    void revisionChangesWithEveryWriteOfTheKey()
    {
        auto box = openBox(m_path);
        QVERIFY(box);
        QCOMPARE(box->revision("k"), 0u);
        box->put("k", "1");
        const quint64 first = box->revision("k");
        QVERIFY(first != 0);
        box->put("other", "1");
        QCOMPARE(box->revision("k"), first);
        box->put("k", "1");
        const quint64 second = box->revision("k");
        QVERIFY(second != first);
        box->putPieces("k", {});
        QVERIFY(box->revision("k") != second);
        box->remove("k");
        QCOMPARE(box->revision("k"), 0u);
        box->put("k", "1");
        QVERIFY(box->revision("k") != 0 && box->revision("k") != first && box->revision("k") != second);
        QVERIFY(QCoro::waitFor(box->clear()));
        QCOMPARE(box->revision("k"), 0u);
    }

    void companionIsOnePerBox()
    {
        {
            auto box = openBox(m_path);
            auto other = openBox(m_dir->filePath(QStringLiteral("boxes/user2.sqlite")));
            QVERIFY(box && other);
            Companion &companion = box->companion<Companion>();
            QCOMPARE(companion.box, box.get());
            QCOMPARE(&box->companion<Companion>(), &companion);
            // The same file opened again is the same box, with the same companion.
            QCOMPARE(&openBox(m_path)->companion<Companion>(), &companion);
            QVERIFY(&other->companion<Companion>() != &companion);
            // One companion per box: the two distinct files give exactly two.
            QCOMPARE(Companion::alive, 2);
        }
        // Releasing both boxes must destroy their companions with them.
        QCOMPARE(Companion::alive, 0);
    }

    void writesPersistOnTheirOwnAndCoalesce()
    {
        auto box = openBox(m_path);
        QVERIFY(box);
        QCOMPARE(box->commitCount(), 0u);

        // A lone write reaches the file without anyone asking.
        box->put("lone", "true");
        // QTRY_COMPARE polls while running the event loop, so the commit must come from the box's
        // own scheduling and not from a flush.
        QTRY_COMPARE(box->commitCount(), 1u);
        QVERIFY(rowsOnDisk(m_path) == Rows({{"lone", "true"}}));
        QVERIFY(box->bytesWritten() > 0);

        // A burst of writes of one key ends in a few transactions, each writing only the key's newest value.
        for (int i = 1; i <= 1000; ++i)
            box->put("k", "{\"n\":" + std::to_string(i) + "}");
        QVERIFY(QCoro::waitFor(box->flushAsync()));
        const quint64 burstCommits = box->commitCount() - 1;
        QVERIFY2(burstCommits >= 1 && burstCommits <= 3, qPrintable(QString::number(burstCommits)));
        // Each burst commit wrote one value of "k", and the single earlier commit wrote "lone", so
        // values written minus one equals the burst's commit count.
        QCOMPARE(box->valuesWritten() - 1, burstCommits);
        QVERIFY(rowsOnDisk(m_path) == Rows({{"lone", "true"}, {"k", "{\"n\":1000}"}}));

        // Nothing pending: a flush resumes without a transaction.
        QVERIFY(QCoro::waitFor(box->flushAsync()));
        QCOMPARE(box->commitCount(), burstCommits + 1);
    }

    void clearErasesMemoryAndFile()
    {
        // Each value is about 20 KB; 50 keys put roughly a megabyte of the marker text into the
        // file before the erase.
        const std::string secret = "{\"note\":\"ERASE-ME-" + std::string(20000, 'q') + "\"}";
        auto box = openBox(m_path);
        QVERIFY(box);
        for (int i = 0; i < 50; ++i)
            box->put("k" + std::to_string(i), secret);
        QVERIFY(QCoro::waitFor(box->flushAsync()));
        QCOMPARE(rowsOnDisk(m_path).size(), size_t(50));

        // A write made after the erase started is kept.
        auto erase = box->clear();
        // keys() is empty as soon as clear is called, before the erase task finishes.
        QVERIFY(box->keys().empty());
        box->put("after", "1");
        QVERIFY(QCoro::waitFor(erase));
        QVERIFY(QCoro::waitFor(box->flushAsync()));
        QCOMPARE(box->keys(), std::vector<std::string>{"after"});
        QVERIFY(rowsOnDisk(m_path) == Rows({{"after", "1"}}));
        // The old values are gone from the bytes of the file, not only from the table.
        QVERIFY(!readAll(m_path).contains("ERASE-ME-"));
        // The -wal file is searched too, so the old values may not survive there either.
        QVERIFY(!readAll(m_path + QStringLiteral("-wal")).contains("ERASE-ME-"));

        QVERIFY(QCoro::waitFor(box->clear()));
        QVERIFY(rowsOnDisk(m_path).empty());
        box->put("again", "2");
        QVERIFY(QCoro::waitFor(box->flushAsync()));
        QVERIFY(rowsOnDisk(m_path) == Rows({{"again", "2"}}));
    }

    void failedWriteIsReportedAndRetried()
    {
        StorageBox::Options options;
        // The busy timeout, 200 ms, is shorter than the retry delay, 300 ms, so the first attempt
        // fails before a retry is due.
        options.busyTimeout = std::chrono::milliseconds(200);
        options.retryDelay = std::chrono::milliseconds(300);
        auto box = QCoro::waitFor(StorageBox::open(m_path, options));
        QVERIFY(box);
        box->put("a", "1");
        QVERIFY(QCoro::waitFor(box->flushAsync()));

        // Another process holds the write lock: the flush fails, memory keeps the value.
        sqlite3 *other = nullptr;
        QCOMPARE(sqlite3_open(m_path.toUtf8().constData(), &other), SQLITE_OK);
        // BEGIN IMMEDIATE makes the other connection take the write lock at once and hold it until
        // the rollback below.
        QCOMPARE(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        box->put("a", "2");
        // QtTest fails the test if this expected warning is not emitted.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("writing 1 keys failed")));
        auto flush = box->flushAsync();
        // Writes made while the transaction waits for the lock are newer than the failed ones and win.
        QTest::qWait(50);
        box->put("a", "3");
        box->put("b", "4");
        // The flush reports failure, yet memory keeps the newest value "3" rather than the failed
        // "2".
        QVERIFY(!QCoro::waitFor(flush));
        QCOMPARE(box->get("a"), std::optional<std::string>("3"));

        // The writer retries on its own once the lock is gone.
        sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(other);
        // Both the newer "a" and "b" must reach the file through the automatic retry once the lock
        // is released.
        QTRY_VERIFY(rowsOnDisk(m_path) == Rows({{"a", "3"}, {"b", "4"}}));
        QVERIFY(QCoro::waitFor(box->flushAsync()));
    }

    // A value the file refuses (here by a trigger) is retried on its own; the other values are written meanwhile,
    // and the failure is told once until everything is written again.
    void oneFailingValueDoesNotHoldBackTheOthers()
    {
        StorageBox::Options options;
        options.retryDelay = std::chrono::milliseconds(100);
        auto box = QCoro::waitFor(StorageBox::open(m_path, options));
        QVERIFY(box);
        QStringList told;
        box->setWriteFailureHandler([&told](const QString &error) { told << error; });
        // Changes the schema through a separate connection whose 5 s busy timeout lets it wait for
        // the box's writes. The triggers abort any insert or update of key 'bad' with the message
        // "refused".
        auto refuse = [this](bool on) {
            sqlite3 *other = nullptr;
            QCOMPARE(sqlite3_open(m_path.toUtf8().constData(), &other), SQLITE_OK);
            sqlite3_busy_timeout(other, 5000);
            const char *sql = on ? "CREATE TRIGGER refuse_insert BEFORE INSERT ON kv WHEN NEW.key = 'bad' "
                                   "BEGIN SELECT RAISE(ABORT, 'refused'); END;"
                                   "CREATE TRIGGER refuse_update BEFORE UPDATE ON kv WHEN NEW.key = 'bad' "
                                   "BEGIN SELECT RAISE(ABORT, 'refused'); END;"
                                 : "DROP TRIGGER refuse_insert; DROP TRIGGER refuse_update;";
            QCOMPARE(sqlite3_exec(other, sql, nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(other);
        };
        box->put("start", "0");
        QVERIFY(QCoro::waitFor(box->flushAsync()));
        refuse(true);

        // One batch with the refused value between two others.
        box->put("a", "1");
        box->put("bad", "\"x\"");
        box->put("b", "2");
        // The two good values of the same batch must be committed even though "bad" is refused.
        QTRY_VERIFY(rowsOnDisk(m_path) == Rows({{"start", "0"}, {"a", "1"}, {"b", "2"}}));
        QTRY_COMPARE(told.size(), 1);
        QVERIFY(told.first().contains(QStringLiteral("refused")));
        // Later values keep reaching the file while the refused one is retried, and the user is not told again.
        for (int i = 3; i < 6; ++i) {
            box->put("a", std::to_string(i));
            QTRY_COMPARE(rowsOnDisk(m_path)["a"], std::to_string(i));
        }
        // A flush still reports failure while "bad" is pending, and the handler count stays at 1.
        QVERIFY(!QCoro::waitFor(box->flushAsync()));
        QCOMPARE(told.size(), 1);
        QCOMPARE(box->get("bad"), std::optional<std::string>("\"x\""));

        // Once the file takes it, it is written without anyone asking; a later failure is told again.
        refuse(false);
        QTRY_COMPARE(rowsOnDisk(m_path)["bad"], std::string("\"x\""));
        QVERIFY(QCoro::waitFor(box->flushAsync()));
        // After the successful write of "bad", refusing it again must call the handler a second
        // time.
        refuse(true);
        box->put("bad", "\"y\"");
        QTRY_COMPARE(told.size(), 2);
    }

    void filesAreForTheUserAlone_data()
    {
        QTest::addColumn<bool>("earlierRun");
        QTest::newRow("new box") << false;
        QTest::newRow("box of an earlier run, open to all") << true;
    }

    void filesAreForTheUserAlone()
    {
        QFETCH(bool, earlierRun);
        const QString folder = QFileInfo(m_path).absolutePath();
        if (earlierRun) {
            {
                auto box = openBox(m_path);
                QVERIFY(box);
                box->put("k", "1");
            }
            // Widening the folder and file to group and other readers makes the reopen below prove
            // that open narrows existing permissions.
            for (const QString &file : {folder, m_path})
                QVERIFY(QFile::setPermissions(file, QFileInfo(file).permissions() | QFileDevice::ReadOther
                                                        | QFileDevice::ReadGroup | QFileDevice::ExeOther));
        }
        auto box = openBox(m_path);
        QVERIFY(box);
        box->put("k", "2");
        QVERIFY(QCoro::waitFor(box->flushAsync()));
        // talvora::test::fileMode is compared with the octal modes: 0700 for the folder and 0600
        // for each file.
        QCOMPARE(talvora::test::fileMode(folder), 0700);
        // The -wal and -shm files must exist while the box is open after a flush, and each gets
        // the same mode as the main file.
        for (const char *suffix : {"", "-wal", "-shm"}) {
            const QString file = m_path + QLatin1String(suffix);
            QVERIFY2(QFileInfo::exists(file), qPrintable(file));
            QCOMPARE(talvora::test::fileMode(file), 0600);
        }
    }

    void openingAnOpenFileGivesTheSameBox()
    {
        auto first = StorageBox::open(m_path);
        // Both opens start before either is awaited, and the second path goes through "..", so the
        // same file must be recognised in both cases.
        auto second = StorageBox::open(m_dir->filePath(QStringLiteral("boxes/../boxes/user1.sqlite")));
        auto a = QCoro::waitFor(first);
        auto b = QCoro::waitFor(second);
        QVERIFY(a);
        QCOMPARE(a.get(), b.get());
        a->put("shared", "1");
        QVERIFY(b->contains("shared"));
    }

    void killedWriterLeavesACompleteValue_data()
    {
        QTest::addColumn<bool>("pieces");
        QTest::newRow("text") << false;
        QTest::newRow("pieces") << true;
    }

    void killedWriterLeavesACompleteValue()
    {
        QFETCH(bool, pieces);
        QProcess child;
        child.setProgram(QCoreApplication::applicationFilePath());
        // Text mode passes an empty third argument, which keeps argc at 4 for main; the empty
        // argument fails the "pieces" comparison there.
        child.setArguments({QStringLiteral("--child-writer"), m_path, pieces ? QStringLiteral("pieces") : QString()});
        // The child's stderr goes straight to ours, so only stdout is read and parsed.
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start();
        QVERIFY(child.waitForStarted());

        QByteArray output;
        int persisted = 0;
        // Reads until step 50 or later is reported, the child stops, or 30 s pass with no output.
        while (lastPersisted(output, 0) < 50 && child.state() == QProcess::Running) {
            if (child.waitForReadyRead(30000))
                output += child.readAllStandardOutput();
            else
                break;
        }
        persisted = lastPersisted(output, 0);
        QVERIFY2(persisted >= 50, output.constData());
        // On Unix kill() sends SIGKILL, so the child gets no chance to finish a transaction, which
        // CrashExit confirms.
        child.kill();
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        // Lines printed before the kill also report persisted steps.
        persisted = lastPersisted(child.readAllStandardOutput(), persisted);

        auto box = openBox(m_path);
        QVERIFY(box);
        const auto text = box->get("counter");
        QVERIFY(text);
        // With exceptions off, a parse failure returns a discarded value instead of throwing.
        const auto value = nlohmann::json::parse(*text, nullptr, false);
        QVERIFY2(!value.is_discarded(), "the stored value is not complete JSON");
        const int n = value.value("n", -1);
        // Steps after the last report may also have been committed, so n may be larger but never
        // smaller.
        QVERIFY2(n >= persisted, qPrintable(QStringLiteral("stored %1, reported %2").arg(n).arg(persisted)));
        // The exact bytes of step n must be stored, so no part of a newer step is mixed with an
        // older one.
        QCOMPARE(*text, pieces ? childPiecesValue(n) : childValue(n));
    }

    void corruptFileIsSetAside_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("garbage bytes") << QStringLiteral("garbage");
        QTest::newRow("damaged pages") << QStringLiteral("pages");
        QTest::newRow("truncated") << QStringLiteral("truncate");
    }

    void corruptFileIsSetAside()
    {
        QFETCH(QString, damage);
        QDir().mkpath(QFileInfo(m_path).absolutePath());
        QByteArray bytes;
        if (damage == QLatin1String("garbage")) {
            // A fixed seed makes the garbage the same on every run; fillRange counts quint32
            // words, so 16384 bytes take 4096 of them.
            QRandomGenerator random(42);
            bytes.resize(16384);
            random.fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
        } else {
            {
                auto box = openBox(m_path);
                QVERIFY(box);
                // 200 values of 3000 bytes make the file well over the 20 pages of 4096 bytes
                // asserted below.
                for (int i = 0; i < 200; ++i)
                    box->put("key" + std::to_string(i), std::string(3000, char('a' + i % 26)));
            }
            bytes = readAll(m_path);
            QVERIFY(bytes.size() > 20 * 4096);
            if (damage == QLatin1String("pages"))
                bytes.replace(4 * 4096, 8 * 4096, QByteArray(8 * 4096, '\x5a'));
            else
                bytes.truncate(bytes.size() / 2);
        }
        {
            // Writes the damaged bytes over the box file; the inner scope closes it before the box
            // opens it.
            QFile file(m_path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(bytes);
        }

        {
            auto box = openBox(m_path);
            QVERIFY(box);
            QVERIFY(box->keys().empty());
            box->put("fresh", "1");
        }
        // The damaged file must have been moved aside, once, under a name starting with the box
        // file's name and ".corrupt-".
        const QStringList aside = QDir(QFileInfo(m_path).absolutePath())
                                      .entryList({QFileInfo(m_path).fileName() + QStringLiteral(".corrupt-*")});
        QCOMPARE(aside.size(), 1);
        // The file set aside holds exactly the damaged bytes, unchanged.
        QCOMPARE(readAll(QFileInfo(m_path).absoluteDir().filePath(aside.first())), bytes);

        auto box = openBox(m_path);
        QVERIFY(box);
        // The new file kept the value written after the damaged one was set aside.
        QCOMPARE(box->get("fresh"), std::optional<std::string>("1"));
    }

    void unopenablePathYieldsNull_data()
    {
        QTest::addColumn<QString>("relativePath");
        QTest::newRow("inside a regular file") << QStringLiteral("plain/box.sqlite");
        QTest::newRow("a folder") << QStringLiteral("folder");
    }

    // "plain" is a regular file, so nothing can be created beneath it, and "folder" is a directory
    // where a file was expected.
    void unopenablePathYieldsNull()
    {
        QFETCH(QString, relativePath);
        {
            QFile plain(m_dir->filePath(QStringLiteral("plain")));
            QVERIFY(plain.open(QIODevice::WriteOnly));
        }
        QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("folder")));

        // The expected warning must begin with this text, and QtTest fails if it is not emitted.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^cannot open storage box")));
        QVERIFY(!openBox(m_dir->filePath(relativePath)));
        // Nothing was taken for corrupt and moved.
        QVERIFY(QFileInfo(m_dir->filePath(QStringLiteral("folder"))).isDir());
        // The listing must hold only the two entries made here: no box file and no ".corrupt-"
        // copy.
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList({QStringLiteral("folder"), QStringLiteral("plain")}));
    }

private:
    // Held by unique_ptr so init() can replace the folder, and with it delete the previous one,
    // before each test.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
};

int main(int argc, char **argv)
{
    // The application object supplies the event loop that QCoro::waitFor, QTest::qWait and
    // QProcess run on.
    QCoreApplication app(argc, argv);
    // In child mode the binary only runs the writer and never reaches QtTest; the crash test
    // launches it this way.
    if (argc == 4 && qstrcmp(argv[1], "--child-writer") == 0)
        return runChildWriter(QString::fromLocal8Bit(argv[2]), qstrcmp(argv[3], "pieces") == 0);
    StorageBoxTest test;
    // qExec runs each private slot as a test function, with init() before each one.
    return QTest::qExec(&test, argc, argv);
}

#include "test_storagebox.moc"
