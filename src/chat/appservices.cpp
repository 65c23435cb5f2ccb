/*
 * Looks up the main controller, notification and core services in the service locator when QML
 * creates the singleton. Later it re-reads only the core service and announces a change through
 * appCoreChanged. The platform and translation calls pass straight through to free functions.
 */
#include "appservices.h"

#include "i18n/apptranslations.h"
#include "locator.h"
#include "platform.h"

namespace talvora {

AppServices::AppServices(QObject *parent)
    : QObject(parent)
{
    const auto &locator = ServiceLocator::instance();
    m_mainController = locator.tryFind<MainController>();
    m_notifications = locator.tryFind<NotificationService>();
    m_appCore = locator.tryFind<AppCoreService>();
    // Only a found controller can announce that services became ready; without one, appCore stays
    // as first found until refresh() is called.
    if (m_mainController)
        connect(m_mainController, &MainController::servicesReadyChanged, this, &AppServices::refresh);
}

AppServices *AppServices::create(QQmlEngine *, QJSEngine *) { return new AppServices; }

QString AppServices::platform() const { return operatingSystemName(currentPlatform()); }

bool AppServices::isPhone() const
{
    const Platform p = currentPlatform();
    return p == Platform::Android || p == Platform::IOS;
}

QString AppServices::tr(const QString &key) const { return translate(key); }

bool AppServices::isCompactLayout() const { return talvora::isCompactLayout(); }

void AppServices::refresh()
{
    AppCoreService *core = ServiceLocator::instance().tryFind<AppCoreService>();
    // The same pointer, null included, emits nothing.
    if (core == m_appCore)
        return;
    m_appCore = core;
    Q_EMIT appCoreChanged();
}

} // namespace talvora
