// The image file cache against the dev backend's pictures: one download however many ask, files kept across runs,
// the size bound with least-recently-used eviction, failures tried again, and nothing but http and https fetched.
#include "imagecache/imagefilecache.h"
#include "support/devcontrol.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTest>

using namespace talvora;

namespace {

constexpr int kTimeout = 15000;

QString pictureAddress(const QString &seed, const QString &query = QStringLiteral("size=96x64"))
{
    return test::devBackendBase() + QStringLiteral("/dev/images/") + seed + QStringLiteral(".png?") + query;
}

// How often the backend was asked for this address since the knobs were reset.
int requestsFor(const QString &address)
{
    const QString path = QUrl(address).toString(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::FullyEncoded);
    return int(test::devImageRequests().count(path));
}

ImageFileResult fileOf(ImageFileCache &cache, const QString &address)
{
    return QCoro::waitFor(cache.file(address));
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// The bytes the backend serves for an address, fetched past the cache.
QByteArray served(const QString &address)
{
    QNetworkAccessManager network;
    QNetworkReply *reply = network.get(QNetworkRequest(QUrl(address)));
    if (!QTest::qWaitFor([reply] { return reply->isFinished(); }, kTimeout))
        return {};
    reply->deleteLater();
    return reply->readAll();
}

ImageFileCache::Options optionsIn(const QString &folder, qint64 maximumBytes = ImageFileCache::kDefaultMaximumBytes)
{
    ImageFileCache::Options options;
    options.folder = folder;
    options.maximumBytes = maximumBytes;
    return options;
}

} // namespace

class ImageFileCacheTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY2(!test::devBackendBase().isEmpty(), "start the dev backend and load its env"); }
    void init() { QVERIFY(test::resetDevKnobs()); }
    void cleanupTestCase() { test::resetDevKnobs(); }

    void concurrentAsksShareOneDownload()
    {
        QTemporaryDir dir;
        ImageFileCache cache(optionsIn(dir.path()));
        // A slow answer keeps the first download in flight while the others ask.
        QVERIFY(!test::devControl(QStringLiteral("POST"), QStringLiteral("/images"), {{"delayMs", 400}}).is_null());
        const QString address = pictureAddress(QStringLiteral("shared"));

        QList<ImageFileResult> answers;
        for (int i = 0; i < 3; ++i)
            cache.requestFile(address, nullptr, [&answers](const ImageFileResult &r) { answers.append(r); });
        QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 3, kTimeout);
        for (const ImageFileResult &answer : std::as_const(answers)) {
            QVERIFY2(answer.ok(), qPrintable(answer.error));
            QCOMPARE(answer.path, answers.constFirst().path);
        }
        QCOMPARE(cache.downloadCount(), 1);
        QCOMPARE(requestsFor(address), 1);

        // The file holds exactly what the server sent, under the address's hash and extension, and nothing else is
        // left in the folder (no temporary file of the write).
        const QString name = ImageFileCache::fileNameFor(QUrl(address));
        QCOMPARE(QFileInfo(answers.constFirst().path).fileName(), name);
        QVERIFY(name.endsWith(QLatin1String(".png")));
        QCOMPARE(filesIn(dir.path()), QStringList{name});
        QCOMPARE(contentOf(answers.constFirst().path), served(address));
        QCOMPARE(cache.totalBytes(), QFileInfo(answers.constFirst().path).size());

        // A later ask is answered from the folder.
        QVERIFY(fileOf(cache, address).ok());
        QCOMPARE(cache.downloadCount(), 1);
    }

    // The extension comes from the address's path, else from the reply's content type.
    void fileNames_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<QString>("extension");
        QTest::newRow("path names it") << "https://img.example/a/b.PNG?x=1" << "image/jpeg" << ".png";
        QTest::newRow("jpeg path") << "https://img.example/p.jpeg" << "" << ".jpeg";
        QTest::newRow("type names it") << "https://img.example/picture" << "image/jpeg" << ".jpg";
        QTest::newRow("not a picture suffix") << "https://img.example/render.php" << "image/webp" << ".webp";
        QTest::newRow("neither") << "https://img.example/picture" << "text/html" << "";
    }

    void fileNames()
    {
        QFETCH(QString, address);
        QFETCH(QString, contentType);
        QFETCH(QString, extension);
        const QString name = ImageFileCache::fileNameFor(QUrl(address), contentType);
        QCOMPARE(name.size(), 64 + extension.size());
        QVERIFY(name.endsWith(extension));
        QVERIFY(name != ImageFileCache::fileNameFor(QUrl(address + QStringLiteral("#other")), contentType));
    }

    void extensionFromTheContentType()
    {
        QTemporaryDir dir;
        ImageFileCache cache(optionsIn(dir.path()));
        const QString address = test::devBackendBase() + QStringLiteral("/dev/images/bare?size=40");
        const ImageFileResult result = fileOf(cache, address);
        QVERIFY2(result.ok(), qPrintable(result.error));
        QVERIFY(result.path.endsWith(QLatin1String(".png")));
    }

    void keptAcrossRestarts()
    {
        QTemporaryDir dir;
        const QString first = pictureAddress(QStringLiteral("kept1"));
        const QString second = pictureAddress(QStringLiteral("kept2"));
        QString firstPath;
        QString secondPath;
        {
            ImageFileCache cache(optionsIn(dir.path()));
            firstPath = fileOf(cache, first).path;
            secondPath = fileOf(cache, second).path;
            QVERIFY(!firstPath.isEmpty() && !secondPath.isEmpty());
        }
        // A write that never finished (another run's temporary file): an old one is cleared away, a fresh one left.
        const QString staleTemporary = dir.filePath(QFileInfo(firstPath).fileName() + QStringLiteral(".Ab12Cd"));
        const QString freshTemporary = dir.filePath(QFileInfo(secondPath).fileName() + QStringLiteral(".Ef34Gh"));
        for (const QString &path : {staleTemporary, freshTemporary}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("half");
            file.flush();
            if (path == staleTemporary)
                QVERIFY(file.setFileTime(QDateTime::currentDateTimeUtc().addDays(-1), QFileDevice::FileModificationTime));
        }
        // One file removed behind the cache's back is fetched again; the other is served from the folder.
        QVERIFY(QFile::remove(secondPath));
        QVERIFY(test::resetDevKnobs());

        ImageFileCache again(optionsIn(dir.path()));
        QTRY_VERIFY(again.isReady());
        QCOMPARE(again.fileCount(), 1);
        QVERIFY(!QFileInfo::exists(staleTemporary));
        QVERIFY(QFileInfo::exists(freshTemporary));
        QCOMPARE(fileOf(again, first).path, firstPath);
        QCOMPARE(requestsFor(first), 0);
        QCOMPARE(fileOf(again, second).path, secondPath);
        QCOMPARE(requestsFor(second), 1);
        QCOMPARE(again.downloadCount(), 1);
    }

    void evictsTheLeastRecentlyUsed()
    {
        // The sizes of three pictures, learnt through a cache without a tight bound.
        QTemporaryDir learn;
        const QStringList addresses = {pictureAddress(QStringLiteral("lruA"), QStringLiteral("size=200x150")),
                                       pictureAddress(QStringLiteral("lruB"), QStringLiteral("size=200x150")),
                                       pictureAddress(QStringLiteral("lruC"), QStringLiteral("size=200x150"))};
        QList<qint64> sizes;
        {
            ImageFileCache cache(optionsIn(learn.path()));
            for (const QString &address : addresses)
                sizes.append(QFileInfo(fileOf(cache, address).path).size());
        }
        QVERIFY(!sizes.contains(0));
        const qint64 bound = std::max(sizes[0] + sizes[1], sizes[0] + sizes[2]);
        QVERIFY(bound < sizes[0] + sizes[1] + sizes[2]);

        QTemporaryDir dir;
        ImageFileCache cache(optionsIn(dir.path(), bound));
        const QString a = fileOf(cache, addresses[0]).path;
        const QString b = fileOf(cache, addresses[1]).path;
        QVERIFY(fileOf(cache, addresses[0]).ok()); // A is used again: B is now the least recently used
        const QString c = fileOf(cache, addresses[2]).path;
        QVERIFY(!a.isEmpty() && !b.isEmpty() && !c.isEmpty());
        // B, named in an answer a moment ago, goes once its reader has had its grace.
        QTRY_COMPARE(cache.fileCount(), 2);
        QVERIFY(cache.totalBytes() <= bound);
        QTRY_VERIFY(!QFileInfo::exists(b));
        QVERIFY(QFileInfo::exists(a));
        QVERIFY(QFileInfo::exists(c));

        // A smaller bound at the next start trims the folder to it, keeping the most recently used.
        ImageFileCache smaller(optionsIn(dir.path(), sizes[2]));
        QTRY_VERIFY(smaller.isReady());
        QCOMPARE(smaller.fileCount(), 1);
        QVERIFY(smaller.totalBytes() <= sizes[2]);
        QTRY_COMPARE(filesIn(dir.path()), QStringList{QFileInfo(c).fileName()});
    }

    void failedDownloadIsTriedAgain()
    {
        QTemporaryDir dir;
        ImageFileCache cache(optionsIn(dir.path()));
        QVERIFY(!test::devControl(QStringLiteral("POST"), QStringLiteral("/images"), {{"status", 503}, {"statusCount", 1}})
                     .is_null());
        const QString address = pictureAddress(QStringLiteral("flaky"));
        const ImageFileResult failed = fileOf(cache, address);
        QVERIFY(!failed.ok());
        QVERIFY(!failed.error.isEmpty());
        QVERIFY(filesIn(dir.path()).isEmpty());
        const ImageFileResult retried = fileOf(cache, address);
        QVERIFY2(retried.ok(), qPrintable(retried.error));
        QCOMPARE(requestsFor(address), 2);
    }

    void refusesALargerReply()
    {
        QTemporaryDir dir;
        ImageFileCache::Options options = optionsIn(dir.path());
        options.maximumDownloadBytes = 200;
        ImageFileCache cache(options);
        const ImageFileResult result = fileOf(cache, pictureAddress(QStringLiteral("large"), QStringLiteral("size=600")));
        QVERIFY(!result.ok());
        QVERIFY2(result.error.contains(QLatin1String("larger")), qPrintable(result.error));
        QVERIFY(filesIn(dir.path()).isEmpty());
    }

    // Nothing but http and https is fetched: no file is read, copied or written for any other address.
    void onlyHttpAndHttps_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("file") << "LOCAL_FILE";
        QTest::newRow("file without slashes") << "file:LOCAL_FILE";
        QTest::newRow("resource") << "qrc:/qt/qml/Talvora/Common/Theme.qml";
        QTest::newRow("data") << "data:image/png;base64,iVBORw0KGgo=";
        QTest::newRow("ftp") << "ftp://127.0.0.1/picture.png";
        QTest::newRow("relative") << "pictures/cat.png";
        QTest::newRow("no host") << "http:///dev/images/a.png";
        QTest::newRow("empty") << "";
    }

    void onlyHttpAndHttps()
    {
        QFETCH(QString, address);
        QTemporaryDir dir;
        QTemporaryDir elsewhere;
        const QString local = elsewhere.filePath(QStringLiteral("secret.png"));
        QFile secret(local);
        QVERIFY(secret.open(QIODevice::WriteOnly));
        secret.write(QByteArray(64, 'x'));
        secret.close();
        if (address == QLatin1String("LOCAL_FILE"))
            address = QUrl::fromLocalFile(local).toString();
        address.replace(QLatin1String("LOCAL_FILE"), local);

        ImageFileCache cache(optionsIn(dir.path()));
        const ImageFileResult result = fileOf(cache, address);
        QVERIFY(!result.ok());
        QVERIFY(result.path.isEmpty());
        QCOMPARE(cache.downloadCount(), 0);
        QVERIFY(filesIn(dir.path()).isEmpty());
    }
};

QTEST_GUILESS_MAIN(ImageFileCacheTest)
#include "test_imagefilecache.moc"
