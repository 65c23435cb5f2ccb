// What the screens see of the core through the AppServices singleton: the services, the translation lookup and
// the platform checks.
#include "uiharness.h"

#include "appcoreservice.h"
#include "authservice.h"
#include "i18n/apptranslations.h"
#include "locator.h"
#include "maincontroller.h"
#include "platform.h"

#include <QTest>

using namespace talvora;
using namespace talvora::uitest;

namespace {

// A QML probe exposing AppServices through properties and functions. The null checks let it load
// before services exist, reporting false or -1.
const QByteArray kProbe = R"(
import QtQuick
import Talvora.Common

Item {
    readonly property bool hasMainController: AppServices.mainController !== null
    readonly property bool hasNotifications: AppServices.notifications !== null
    readonly property bool hasCore: AppServices.appCore !== null
    readonly property bool hasAuth: AppServices.auth !== null
    readonly property bool ready: AppServices.mainController ? AppServices.mainController.servicesReady : false
    readonly property int toastDuration: AppServices.notifications ? AppServices.notifications.toastDurationMs : -1
    readonly property string platform: AppServices.platform
    readonly property bool phone: AppServices.phone
    function lookUp(key) { return AppServices.tr(key) }
    function compact() { return AppServices.isCompactLayout() }
}
)";

} // namespace

class TestAppServices : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // Saved before each test because platformChecks changes the program's platform.
        m_platform = currentPlatform();
        m_session = std::make_unique<UiSession>();
    }

    void cleanup()
    {
        // The session ends and locale and platform are restored before the warning check, so a
        // failing check still leaves the state reset.
        const QStringList warnings = endUiSession(m_session);
        Translator::instance().setLocale(QLocale::system());
        setCurrentPlatform(m_platform);
        TALVORA_VERIFY_NO_QML_WARNINGS(warnings);
    }

    void servicesReachQml()
    {
        UiHarness &ui = m_session->ui;
        QVERIFY2(ui.loadData(kProbe), qPrintable(ui.errorString()));
        QObject *probe = ui.root();
        QVERIFY(probe->property("hasMainController").toBool());
        QVERIFY(probe->property("hasNotifications").toBool());
        // The toast duration read through QML is expected to be 2000 ms.
        QCOMPARE(probe->property("toastDuration").toInt(), 2000);
        // ready starts false; after setServicesReady the same binding must report true without
        // reloading the probe.
        QCOMPARE(probe->property("ready").toBool(), false);
        m_session->services.mainController->setServicesReady();
        QCOMPARE(probe->property("ready").toBool(), true);
    }

    void coreServiceRegisteredDuringStartUpAppears()
    {
        // Start-up registers AppCoreService and AuthService after the screens are up and before servicesReady.
        ServiceLocator::instance().remove<AppCoreService>();
        UiHarness &ui = m_session->ui;
        QVERIFY2(ui.loadData(kProbe), qPrintable(ui.errorString()));
        QObject *probe = ui.root();
        // The services were removed before loading, so both bindings start false.
        QCOMPARE(probe->property("hasCore").toBool(), false);
        QCOMPARE(probe->property("hasAuth").toBool(), false);

        ServiceLocator::instance().put(std::make_unique<AppCoreService>());
        ServiceLocator::instance().put(std::make_unique<AuthService>());
        // The bindings must pick up the services put after load once servicesReady changes.
        m_session->services.mainController->setServicesReady();
        QCOMPARE(probe->property("hasCore").toBool(), true);
        QCOMPARE(probe->property("hasAuth").toBool(), true);
    }

    void translationLookup_data()
    {
        // Each row gives the locale to set, the key to look up and the text expected back.
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        QTest::newRow("en, both tables") << "en_US" << "Saved" << "Saved";
        // The English table maps this key to a different text, so the lookup returns the mapped
        // text, not the key.
        QTest::newRow("en, mapped text") << "en_US" << "Optimization" << "UpSample";
        QTest::newRow("en, zh-only key") << "en_US" << "Save" << "Save";
        QTest::newRow("zh") << "zh_CN" << "Saved" << QString::fromUtf8("已保存");
        QTest::newRow("zh, en-only key") << "zh_CN" << "Talvora" << "Talvora";
        // A locale with no table of its own falls back to English.
        QTest::newRow("fr falls back to en") << "fr_FR" << "Optimization" << "UpSample";
        // A key with no row in the locale's table comes back unchanged.
        QTest::newRow("no row") << "zh_CN" << "Copied" << "Copied";
    }

    void translationLookup()
    {
        QFETCH(QString, locale);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        // The locale is set before the probe loads, so the lookup uses it.
        Translator::instance().setLocale(QLocale(locale));
        UiHarness &ui = m_session->ui;
        QVERIFY2(ui.loadData(kProbe), qPrintable(ui.errorString()));
        QVariant result;
        // QML functions return var, so the result is taken as a QVariant.
        QVERIFY(QMetaObject::invokeMethod(ui.root(), "lookUp", Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, key)));
        QCOMPARE(result.toString(), expected);
    }

    void platformChecks_data()
    {
        QTest::addColumn<int>("platform");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("compact");
        QTest::addColumn<bool>("phone");
        // Windows and macOS are neither compact nor phone; Linux is compact but not a phone;
        // Android and iOS are both.
        QTest::newRow("windows") << int(Platform::Windows) << "windows" << false << false;
        QTest::newRow("macos") << int(Platform::MacOS) << "macos" << false << false;
        QTest::newRow("linux") << int(Platform::Linux) << "linux" << true << false;
        QTest::newRow("android") << int(Platform::Android) << "android" << true << true;
        QTest::newRow("ios") << int(Platform::IOS) << "ios" << true << true;
    }

    void platformChecks()
    {
        QFETCH(int, platform);
        QFETCH(QString, name);
        QFETCH(bool, compact);
        QFETCH(bool, phone);
        // The platform is set before loading so the probe reads it when it is created.
        setCurrentPlatform(Platform(platform));
        UiHarness &ui = m_session->ui;
        QVERIFY2(ui.loadData(kProbe), qPrintable(ui.errorString()));
        QCOMPARE(ui.root()->property("platform").toString(), name);
        QCOMPARE(ui.root()->property("phone").toBool(), phone);
        QVariant result;
        QVERIFY(QMetaObject::invokeMethod(ui.root(), "compact", Q_RETURN_ARG(QVariant, result)));
        QCOMPARE(result.toBool(), compact);
    }

private:
    std::unique_ptr<UiSession> m_session;
    Platform m_platform = Platform::Linux;
};

// QTEST_MAIN creates the application and runs every private slot, with init and cleanup around
// each test.
QTEST_MAIN(TestAppServices)
#include "test_appservices.moc"
