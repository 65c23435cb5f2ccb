/*
 * Registers the program's services in the ServiceLocator against the dev backend, drives their
 * start-up and supplies the per-test fixture steps. BackendServices clears the locator, then puts
 * settings, notifications, the HTTP client and the main controller. It also holds the initServices
 * task. BackendScreenFixture makes one BackendSession per test. On cleanup it takes the QML
 * warnings before the session goes, then resets knobs, time source and platform. mailsTo scans the
 * backend's line-per-mail file.
 */
#include "backendservices.h"

#include "authservice.h"
#include "backend/credentialstore.h"
#include "backend/parsehttpclient.h"
#include "i18n/apptranslations.h"
#include "locator.h"
#include "maincontroller.h"
#include "notificationservice.h"
#include "support/devcontrol.h"
#include "support/parsetestenv.h"
#include "support/testenv.h"
#include "time/timesource.h"

#include <QCoro/QCoroTask>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTest>

namespace talvora::uitest {

BackendServices::BackendServices(std::shared_ptr<CredentialStore> store)
    : credentials(store ? std::move(store) : std::make_shared<MemoryCredentialStore>())
{
    auto &locator = ServiceLocator::instance();
    // Clearing first drops any services left by an earlier session before new ones are put.
    locator.clear();
    configured = test::backendSettings(&settings);
    locator.put(std::make_unique<Settings>(settings));
    notifications = locator.put(std::make_unique<NotificationService>());
    // Registered under the ParseClient interface; the cast back is valid because the object put is
    // a ParseHttpClient.
    client = static_cast<ParseHttpClient *>(locator.put<ParseClient>(std::make_unique<ParseHttpClient>(credentials)));
    mainController = locator.put(std::make_unique<MainController>());
}

BackendServices::~BackendServices()
{
    // The start-up task is destroyed first, while the services it works on are still registered.
    m_startup.reset();
    ServiceLocator::instance().clear();
}

void BackendServices::start() { m_startup.emplace(initServices(mainController)); }

bool BackendServices::startAndWait(int timeoutMs)
{
    start();
    // qWaitFor processes events while polling, which lets the start-up coroutine move forward.
    return QTest::qWaitFor([this] { return mainController->servicesReady(); }, timeoutMs);
}

bool BackendServices::signUpFreshUser(const QString &prefix, int timeoutMs)
{
    // Fails at once when no backend is configured; starts only if services are not yet ready.
    if (!configured || (!mainController->servicesReady() && !startAndWait(timeoutMs)))
        return false;
    auto *auth = ServiceLocator::instance().find<AuthService>();
    const QString password = test::freshPassword();
    // The same password serves as password and confirmation. The call is awaited, but login can
    // arrive later, so isLogin is polled afterwards.
    QCoro::waitFor(auth->registerUser(test::uniqueEmail(prefix), password, password, QString()));
    return QTest::qWaitFor([auth] { return auth->isLogin(); }, timeoutMs);
}

void BackendScreenFixture::initTestCase()
{
    // Test mode sends standard paths to test-specific folders, apart from the user's own data.
    QStandardPaths::setTestModeEnabled(true);
    m_boxes = std::make_unique<QTemporaryDir>();
    // The boxes live in a temporary folder that is removed with m_boxes.
    qputenv("TALVORA_BOX_DIR", m_boxes->filePath(QStringLiteral("boxes")).toUtf8());
    m_platform = currentPlatform();
}

bool BackendScreenFixture::init()
{
    Translator::instance().setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    m_session = std::make_unique<BackendSession>();
    return m_session->services.configured;
}

QStringList BackendScreenFixture::cleanup()
{
    // Warnings are taken while the harness still exists; the session is destroyed only afterwards.
    const QStringList warnings = m_session->ui.closeAndTakeWarnings();
    m_session.reset();
    // The knobs are reset after the session is gone, so no request from it runs against the reset
    // backend.
    test::resetDevKnobs();
    setTimeSource(nullptr);
    setCurrentPlatform(m_platform);
    return warnings;
}

QStringList mailsTo(const QString &address)
{
    QStringList mails;
    QFile file(test::devMailFile());
    if (!file.open(QIODevice::ReadOnly))
        return mails;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        // A line that is not a JSON object gives an empty object, whose "to" matches no address.
        const QJsonObject mail = QJsonDocument::fromJson(line).object();
        if (mail.value(QStringLiteral("to")).toString() == address)
            mails.append(QString::fromUtf8(line));
    }
    return mails;
}

} // namespace talvora::uitest
