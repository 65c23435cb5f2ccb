#include "backend/keychaincredentialstore.h"

#include <QCoreApplication>
#include <QTest>

using namespace talvora;

// Runs against whatever credential store the machine offers: a round trip where one is reachable (for example under
// `dbus-run-session` with an unlocked gnome-keyring), a refused write and nothing to read where none is.
class TestKeychainCredentialStore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void secretRoundTripOrCleanRefusal()
    {
        KeychainCredentialStore store(QStringLiteral("Talvora test %1").arg(QCoreApplication::applicationPid()));
        const QString key = QStringLiteral("sessionToken");
        const QString secret = QStringLiteral("r:test-secret-%1").arg(QCoreApplication::applicationPid());

        const bool written = QCoro::waitFor(store.write(key, secret));
        if (!written) {
            qInfo("no credential store reachable: the write was refused");
            QCOMPARE(QCoro::waitFor(store.read(key)), std::nullopt);
            return;
        }
        QCOMPARE(QCoro::waitFor(store.read(key)), std::optional<QString>(secret));
        const QString replaced = secret + QStringLiteral("-2");
        QVERIFY(QCoro::waitFor(store.write(key, replaced)));
        QCOMPARE(QCoro::waitFor(store.read(key)), std::optional<QString>(replaced));
        QVERIFY(QCoro::waitFor(store.remove(key)));
        QCOMPARE(QCoro::waitFor(store.read(key)), std::nullopt);
        QVERIFY(QCoro::waitFor(store.remove(key))); // removing what is not there is no failure
    }
};

QTEST_GUILESS_MAIN(TestKeychainCredentialStore)
#include "test_keychaincredentialstore.moc"
