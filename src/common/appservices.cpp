/*
 * Gives QML one object that reaches the core services through the service locator and announces
 * when those services appear or change. The constructor records which services exist, and
 * refresh() compares fresh lookups with those records, emitting one change signal for each lookup
 * that differs. refresh() runs on servicesReadyChanged and, queued, on AuthService's
 * isLoginChanged, which is how sign-in and sign-out reach the per-user bindings.
 */
#include "appservices.h"

#include "i18n/apptranslations.h"
#include "locator.h"
#include "platform.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcScreens, "talvora.screens")

namespace talvora {

AppServices::AppServices(QObject *parent)
    : QObject(parent)
{
    const auto &locator = ServiceLocator::instance();
    m_mainController = locator.tryFind<MainController>();
    m_notifications = locator.tryFind<NotificationService>();
    m_seenAppCore = locator.tryFind<AppCoreService>();
    m_seenAuth = locator.tryFind<AuthService>();
    if (m_seenAuth)
        connect(m_seenAuth, &AuthService::isLoginChanged, this, &AppServices::refresh, Qt::QueuedConnection);
    m_seenChatHistory = locator.tryFind<ChatHistoryService>();
    if (m_mainController)
        connect(m_mainController, &MainController::servicesReadyChanged, this, &AppServices::refresh);
}

AppServices *AppServices::create(QQmlEngine *, QJSEngine *) { return new AppServices; }

AppCoreService *AppServices::appCore() const { return ServiceLocator::instance().tryFind<AppCoreService>(); }

AuthService *AppServices::auth() const { return ServiceLocator::instance().tryFind<AuthService>(); }

ChatHistoryService *AppServices::chatHistory() const { return ServiceLocator::instance().tryFind<ChatHistoryService>(); }

WindowController *AppServices::windowController() const
{
    // The per-user services come with a sign-in; the window list is opened for them.
    if (!chatHistory())
        return nullptr;
    return WindowController::registerWindowController();
}

QString AppServices::platform() const { return operatingSystemName(currentPlatform()); }

bool AppServices::isPhone() const
{
    const Platform p = currentPlatform();
    return p == Platform::Android || p == Platform::IOS;
}

QString AppServices::sloganKey() { return AppTranslations::sloganKey(); }

QString AppServices::tr(const QString &key) const { return translate(key); }

bool AppServices::isCompactLayout() const { return talvora::isCompactLayout(); }

void AppServices::refresh()
{
    AppCoreService *core = appCore();
    // The records are QPointers: a destroyed service reads as null, so its removal also counts as
    // a change.
    if (core != m_seenAppCore) {
        m_seenAppCore = core;
        Q_EMIT appCoreChanged();
    }
    AuthService *authService = auth();
    if (authService != m_seenAuth) {
        // The old service's connections to this object are dropped before the new one is
        // connected, so the old service can no longer trigger refresh().
        if (m_seenAuth)
            disconnect(m_seenAuth, nullptr, this, nullptr);
        m_seenAuth = authService;
        if (authService)
            connect(authService, &AuthService::isLoginChanged, this, &AppServices::refresh, Qt::QueuedConnection);
        Q_EMIT authChanged();
    }
    ChatHistoryService *history = chatHistory();
    if (history != m_seenChatHistory) {
        m_seenChatHistory = history;
        Q_EMIT userServicesChanged();
    }
}

void AppServices::showInfo(const QString &text) const
{
    // Toasts are dropped silently when no notification service was registered at construction;
    // this pointer is never looked up again.
    if (m_notifications)
        m_notifications->showInfo(text);
}

void AppServices::showSuccess(const QString &text) const
{
    if (m_notifications)
        m_notifications->showSuccess(text);
}

void AppServices::showError(const QString &text) const
{
    if (m_notifications)
        m_notifications->showError(text);
}

void AppServices::log(const QString &line) const { qCInfo(lcScreens).noquote() << line; }

} // namespace talvora
