/*
 * Checks DrawingReference::parse against a table of alt texts, then parses back the text that
 * MJTaskWatcher::referenceText writes for a task. Each data row gives an alt text and whether it
 * should parse. Successful rows give the five fields expected. Failing rows give a word that the
 * problem text must contain. The second test cuts the alt text out of the markdown image the
 * watcher writes, so the writer and the reader are held to one format.
 */
#include "chat/drawingreference.h"
#include "mjtaskwatcher.h"

#include <QTest>

using namespace talvora;

class DrawingReferenceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The accepted rows show the expected shape: the marker word, then five space-separated
    // fields. These are the chat key, the task object id, a whole image count, and a positive
    // finite width and height. Words after the fifth field are ignored. A marker followed by more
    // letters, as in "MjImageX", still parses.
    void parse_data()
    {
        QTest::addColumn<QString>("alt");
        QTest::addColumn<bool>("parsed");
        QTest::addColumn<QString>("chatKey");
        QTest::addColumn<QString>("taskObjectId");
        QTest::addColumn<int>("imgCount");
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("height");
        QTest::addColumn<QString>("why"); // a word of the problem's text

        QTest::newRow("grid") << "MjImage K1 T1 4 1024 512" << true << "K1" << "T1" << 4 << 1024.0 << 512.0 << "";
        QTest::newRow("one picture, real sizes")
            << "MjImage PinImageStudio aB3 1 800.5 600.25" << true << "PinImageStudio" << "aB3" << 1 << 800.5 << 600.25
            << "";
        QTest::newRow("words after the fifth") << "MjImage K T 4 10 20 extra words" << true << "K" << "T" << 4 << 10.0
                                               << 20.0 << "";
        QTest::newRow("marker with a suffix") << "MjImageX K T 2 10 20" << true << "K" << "T" << 2 << 10.0 << 20.0
                                              << "";
        // Failing rows leave the field columns empty or zero. parse() never fetches them for those
        // rows, so their values do not matter.
        QTest::newRow("too few words") << "MjImage K T 4 1024" << false << "" << "" << 0 << 0.0 << 0.0 << "words";
        QTest::newRow("only the marker") << "MjImage" << false << "" << "" << 0 << 0.0 << 0.0 << "words";
        // Splitting on single blanks makes an empty word, giving MjImage, K, "", T, 4, 1024, 512.
        // The id slot gets "" and the count slot gets "T", so the count check is the one that
        // fails.
        QTest::newRow("double blank shifts the words")
            << "MjImage K  T 4 1024 512" << false << "" << "" << 0 << 0.0 << 0.0 << "count";
        // The count must be an integer written as one, so both the word null and 4.0 are refused.
        QTest::newRow("count null") << "MjImage K T null 1024 1024" << false << "" << "" << 0 << 0.0 << 0.0
                                    << "count";
        QTest::newRow("count real") << "MjImage K T 4.0 1024 1024" << false << "" << "" << 0 << 0.0 << 0.0
                                    << "count";
        QTest::newRow("width null") << "MjImage K T 4 null 1024" << false << "" << "" << 0 << 0.0 << 0.0 << "width";
        QTest::newRow("height zero") << "MjImage K T 4 1024 0" << false << "" << "" << 0 << 0.0 << 0.0 << "height";
        // Width and height must be finite and above zero. Negative, inf, nan and 1e999, which
        // overflows a double, are all refused, and each problem names the failing dimension.
        QTest::newRow("negative width") << "MjImage K T 4 -1024 512" << false << "" << "" << 0 << 0.0 << 0.0
                                        << "width";
        QTest::newRow("infinite height") << "MjImage K T 4 1024 inf" << false << "" << "" << 0 << 0.0 << 0.0
                                         << "height";
        QTest::newRow("not a number") << "MjImage K T 4 nan 512" << false << "" << "" << 0 << 0.0 << 0.0 << "width";
        QTest::newRow("overflowing height") << "MjImage K T 4 1024 1e999" << false << "" << "" << 0 << 0.0 << 0.0
                                            << "height";
        QTest::newRow("ordinary alt") << "a cat" << false << "" << "" << 0 << 0.0 << 0.0 << "MjImage";
    }

    // On failure only the why column is read, and the problem text must contain it. On success
    // every field must match and problem must still be empty, which shows parse writes a problem
    // only when it refuses.
    void parse()
    {
        QFETCH(QString, alt);
        QFETCH(bool, parsed);
        QString problem;
        const auto reference = DrawingReference::parse(alt, &problem);
        QCOMPARE(reference.has_value(), parsed);
        if (!parsed) {
            QFETCH(QString, why);
            QVERIFY2(problem.contains(why), qPrintable(problem));
            return;
        }
        QFETCH(QString, chatKey);
        QFETCH(QString, taskObjectId);
        QFETCH(int, imgCount);
        QFETCH(double, width);
        QFETCH(double, height);
        QCOMPARE(reference->chatKey, chatKey);
        QCOMPARE(reference->taskObjectId, taskObjectId);
        QCOMPARE(reference->imgCount, imgCount);
        QCOMPARE(reference->width, width);
        QCOMPARE(reference->height, height);
        QVERIFY(problem.isEmpty());
    }

    // What a drawing task writes reads back as the same fields.
    void readsWhatTheTaskWrites()
    {
        const Json task = {{"objectId", "Xy12"}, {"prompt", "a red fox"}, {"process", 100},
                           {"image", "https://img.example/fox.png"}, {"imgCount", 4}, {"width", 1024},
                           {"height", 512}};
        const QString text = MJTaskWatcher::referenceText(QStringLiteral("0b6f3c2e-5d1a-4f7e-9c1b-2a3d4e5f6a7b"), task);
        // The watcher's text holds a markdown image, ![alt](url). The alt text lies between the
        // "![" and the first "](".
        const qsizetype start = text.indexOf(QLatin1String("![")) + 2;
        const QString alt = text.mid(start, text.indexOf(QLatin1String("](")) - start);
        // Called without a problem pointer, unlike the table test.
        const auto reference = DrawingReference::parse(alt);
        QVERIFY(reference);
        QCOMPARE(reference->chatKey, QStringLiteral("0b6f3c2e-5d1a-4f7e-9c1b-2a3d4e5f6a7b"));
        QCOMPARE(reference->taskObjectId, QStringLiteral("Xy12"));
        QCOMPARE(reference->imgCount, 4);
        // Only the ratio is checked. The task's 1024 by 512 gives 2.0, and any common scaling of
        // both sizes would still pass.
        QCOMPARE(reference->width / reference->height, 2.0);
    }
};

// Runs the test object under a QCoreApplication, since nothing here is drawn.
QTEST_GUILESS_MAIN(DrawingReferenceTest)
#include "test_drawingreference.moc"
