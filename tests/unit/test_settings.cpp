/*
 * Checks Settings::load and isAcceptableAddress. Values come from built-in defaults, a JSON file
 * named by --settings, environment variables and command-line options, and each later source
 * overrides the earlier ones. load returns the settings and fills a list of problems for values it
 * refuses. A problem names the setting but not the value given, and a refused value leaves the
 * default in place, as the cache rows show. Environment variables a test sets are cleared again,
 * so every case starts from the same state.
 */
#include "settings.h"

#include <QTemporaryDir>
#include <QTest>

using namespace talvora;

class SettingsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The test command exports the dev backend's settings; these cases start from a clean environment.
    void initTestCase()
    {
        // Clears every variable listed in Settings::entries and the one that names a settings
        // file, so values exported by the surrounding environment cannot change the expectations.
        for (const auto &entry : Settings::entries())
            qunsetenv(entry.env);
        qunsetenv("TALVORA_SETTINGS_FILE");
    }

    void addresses_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("accepted");
        // Secure schemes pass with any host. Plain http and ws pass only for loopback hosts: the
        // whole 127 range, localhost and the IPv6 loopback. Private network addresses, other
        // schemes and an address without a host are refused.
        QTest::newRow("https anywhere") << "https://api.example.com/parse" << true;
        QTest::newRow("wss anywhere") << "wss://live.example.com" << true;
        QTest::newRow("http loopback") << "http://127.0.0.1:1337/parse" << true;
        QTest::newRow("http loopback range") << "http://127.8.0.1/" << true;
        QTest::newRow("http localhost") << "http://localhost:8080/" << true;
        QTest::newRow("ws ipv6 loopback") << "ws://[::1]:9000/" << true;
        QTest::newRow("http remote") << "http://api.example.com/parse" << false;
        QTest::newRow("http private range") << "http://192.168.1.10/" << false;
        QTest::newRow("ws remote") << "ws://live.example.com" << false;
        QTest::newRow("file scheme") << "file:///etc/passwd" << false;
        QTest::newRow("no host") << "https://" << false;
    }

    void addresses()
    {
        QFETCH(QString, address);
        QFETCH(bool, accepted);
        QCOMPARE(isAcceptableAddress(address), accepted);
    }

    void laterSourcesWin()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("settings.json"));
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        // The file sets three values plus an unknown key; the empty problem list checked below
        // shows that an unknown key is not reported.
        out.write("{\"serverUrl\": \"https://file.example.com/parse\", \"appId\": \"from-file\", "
                  "\"clientKey\": \"file-client\", \"unknown\": 1}");
        out.close();

        // The environment overrides appId and clientKey. The option then overrides clientKey again
        // in the --name=value form, while --settings takes its value from the next argument.
        qputenv("TALVORA_APP_ID", "from-env");
        qputenv("TALVORA_CLIENT_KEY", "env-client");
        QStringList problems;
        const Settings s = Settings::load(
            {QStringLiteral("talvora"), QStringLiteral("--settings"), file, QStringLiteral("--clientKey=arg-client")},
            &problems);
        // Cleared right after load, before any check can end the test early, so these variables
        // never leak into later cases.
        qunsetenv("TALVORA_APP_ID");
        qunsetenv("TALVORA_CLIENT_KEY");

        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
        QCOMPARE(s.serverUrl, QStringLiteral("https://file.example.com/parse")); // file over default
        QCOMPARE(s.appId, QStringLiteral("from-env"));                           // environment over file
        QCOMPARE(s.clientKey, QStringLiteral("arg-client"));                     // option over environment
        QCOMPARE(s.proxyUrl, Settings::defaults().proxyUrl);                     // untouched default
    }

    void problemsAreReportedWithoutValues()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("settings.json"));
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        // The file does not hold a JSON object, so all of it is refused with a single problem.
        out.write("[not an object");
        out.close();
        QStringList problems;
        // The proxy address uses plain http to a non-loopback host and is refused. The key option
        // is valid and must still be applied, and neither value may appear in any problem text.
        // Problems come in source order: the file's first, then the option's.
        const Settings s = Settings::load({QStringLiteral("talvora"), QStringLiteral("--settings"), file,
                                           QStringLiteral("--proxyUrl"), QStringLiteral("http://10.0.0.1/"),
                                           QStringLiteral("--providerApiKey"), QStringLiteral("secret-value")},
                                          &problems);
        QCOMPARE(problems.size(), 2);
        QVERIFY(problems.at(0).contains(QStringLiteral("not a JSON object")));
        QVERIFY(problems.at(1).startsWith(QStringLiteral("proxyUrl")));
        QVERIFY(!problems.join(QString()).contains(QStringLiteral("secret-value")));
        QVERIFY(!problems.join(QString()).contains(QStringLiteral("10.0.0.1")));
        QCOMPARE(s.providerApiKey, QStringLiteral("secret-value"));
    }

    // The picture cache's bound: megabytes as text (option, environment) or as a JSON number (file).
    void imageCacheBound_data()
    {
        QTest::addColumn<QString>("fileValue"); // JSON text of the file's value, or empty for no file entry
        QTest::addColumn<QString>("option");    // --imageCacheMaxMB value, or empty for none
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<qint64>("bytes");
        // Expected sizes are in bytes, megabytes times 1024 * 1024, with 512 MB as the default
        // that every refused value leaves in place.
        const qint64 mb = 1024 * 1024;
        QTest::newRow("default") << "" << "" << true << 512 * mb;
        QTest::newRow("option") << "" << "64" << true << 64 * mb;
        QTest::newRow("file number") << "128" << "" << true << 128 * mb;
        QTest::newRow("file text") << "\"32\"" << "" << true << 32 * mb;
        QTest::newRow("option over file") << "128" << "16" << true << 16 * mb;
        QTest::newRow("zero") << "" << "0" << false << 512 * mb;
        QTest::newRow("negative") << "" << "-5" << false << 512 * mb;
        QTest::newRow("fraction") << "1.5" << "" << false << 512 * mb;
        QTest::newRow("words") << "" << "lots" << false << 512 * mb;
        QTest::newRow("beyond any disk") << "" << "9999999999999" << false << 512 * mb;
    }

    void imageCacheBound()
    {
        QFETCH(QString, fileValue);
        QFETCH(QString, option);
        QFETCH(bool, accepted);
        QFETCH(qint64, bytes);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("settings.json"));
        // With no file value, no file is written, yet --settings still names the path. The default
        // row expects no problem, so a missing settings file is not reported.
        if (!fileValue.isEmpty()) {
            // The QFile closes when this block ends, so its bytes are written before load reads
            // the file.
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(QStringLiteral("{\"imageCacheMaxMB\": %1}").arg(fileValue).toUtf8());
        }
        QStringList arguments{QStringLiteral("talvora"), QStringLiteral("--settings"), file};
        if (!option.isEmpty())
            arguments << QStringLiteral("--imageCacheMaxMB") << option;
        QStringList problems;
        const Settings s = Settings::load(arguments, &problems);
        QCOMPARE(problems.isEmpty(), accepted);
        // A refused value gives a problem whose text starts with the setting's name.
        if (!accepted)
            QVERIFY(problems.constFirst().startsWith(QStringLiteral("imageCacheMaxMB")));
        QCOMPARE(s.imageCacheMaximumBytes(), bytes);
    }
};

QTEST_GUILESS_MAIN(SettingsTest)
#include "test_settings.moc"
