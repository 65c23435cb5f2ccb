#pragma once

#include "uiharness.h"

#include "platform.h"
#include "settings.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace talvora {
class CredentialStore;
class ParseHttpClient;
} // namespace talvora

namespace talvora::uitest {

// The services of one program run against the dev backend, registered as main() registers them: the settings of the
// running backend, NotificationService, the backend client and MainController. start() runs the start-up sequence as
// main() does (without waiting for it). Runs within one test share `credentials` (and the data folder of the test
// mode), so a later run finds the login of an earlier one. Clears the service locator on destruction.
struct BackendServices {
    explicit BackendServices(std::shared_ptr<CredentialStore> credentials = {});
    ~BackendServices();
    BackendServices(const BackendServices &) = delete;
    BackendServices &operator=(const BackendServices &) = delete;

    // False when no dev backend is configured (the test then fails with a warning).
    bool configured = false;
    Settings settings;
    std::shared_ptr<CredentialStore> credentials;
    MainController *mainController = nullptr;
    NotificationService *notifications = nullptr;
    ParseHttpClient *client = nullptr;

    // Starts initServices; the start-up then goes on while the test waits for something.
    void start();
    // Starts and waits until servicesReady (false after `timeoutMs`).
    bool startAndWait(int timeoutMs = 20000);
    // Starts (unless ready), then signs a new user up and in through AuthService, as the register form does, and
    // waits until the user's services are registered. The address is made from `prefix`; false on failure.
    bool signUpFreshUser(const QString &prefix, int timeoutMs = 20000);

private:
    std::optional<QCoro::Task<void>> m_startup;
};

// A screen test against the dev backend: the services first, then the harness, torn down in the opposite order.
struct BackendSession {
    explicit BackendSession(std::shared_ptr<CredentialStore> credentials = {})
        : services(std::move(credentials))
    {
    }
    BackendServices services;
    UiHarness ui;
};

// What a screen test against the dev backend does around each test: initTestCase() puts the users' boxes in a
// temporary folder; init() starts a fresh session in US English; cleanup() ends it and yields its QML warnings, with
// the backend's knobs reset and the program's time and platform put back.
class BackendScreenFixture {
public:
    void initTestCase();
    // False when no dev backend is configured.
    bool init();
    QStringList cleanup();

    BackendSession &session() { return *m_session; }

private:
    std::unique_ptr<BackendSession> m_session;
    std::unique_ptr<QTemporaryDir> m_boxes;
    Platform m_platform = Platform::Linux;
};

// The e-mails the dev backend has "sent" to `address` (lines of its mail file), as raw JSON lines.
QStringList mailsTo(const QString &address);

} // namespace talvora::uitest
