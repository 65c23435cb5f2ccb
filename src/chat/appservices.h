#pragma once

#include "coretypes.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqml.h>

class QQmlEngine;
class QJSEngine;

namespace talvora {

// The screens' way into the core: the registered services, the translation lookup and the platform checks.
// One instance per QML engine, created on first use from the objects registered in the service locator.
class AppServices : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(talvora::MainController *mainController READ mainController CONSTANT)
    // Registered during start-up; null until then. Re-read when servicesReady changes or on refresh().
    Q_PROPERTY(talvora::AppCoreService *appCore READ appCore NOTIFY appCoreChanged)
    Q_PROPERTY(talvora::NotificationService *notifications READ notifications CONSTANT)
    // "windows", "macos", "linux", "android" or "ios".
    Q_PROPERTY(QString platform READ platform CONSTANT)
    // True on Android and iOS, where the window frame shows the chat list alone.
    Q_PROPERTY(bool phone READ isPhone CONSTANT)

public:
    explicit AppServices(QObject *parent = nullptr);

    static AppServices *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);

    MainController *mainController() const { return m_mainController; }
    AppCoreService *appCore() const { return m_appCore; }
    NotificationService *notifications() const { return m_notifications; }
    QString platform() const;
    bool isPhone() const;

    // The translation lookup: the text for the current locale, or `key` unchanged when no table has a row for it.
    Q_INVOKABLE QString tr(const QString &key) const;
    // True on every platform except macOS and Windows.
    Q_INVOKABLE bool isCompactLayout() const;
    // Looks the services up again (after a registration that happened once the screens were up).
    Q_INVOKABLE void refresh();

Q_SIGNALS:
    void appCoreChanged();

private:
    QPointer<MainController> m_mainController;
    QPointer<AppCoreService> m_appCore;
    QPointer<NotificationService> m_notifications;
};

} // namespace talvora
