#pragma once

#include "coretypes.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqml.h>

class QQmlEngine;
class QJSEngine;

namespace talvora {

// The screens' way into the core: the registered services, the translation lookup, toasts, the developer log and
// the platform checks. One instance per QML engine, created on first use from the objects registered in the service
// locator.
class AppServices : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(talvora::MainController *mainController READ mainController CONSTANT)
    // Registered during start-up; null until then. Looked up on every read; the change is announced when
    // servicesReady changes or on refresh().
    Q_PROPERTY(talvora::AppCoreService *appCore READ appCore NOTIFY appCoreChanged)
    Q_PROPERTY(talvora::AuthService *auth READ auth NOTIFY authChanged)
    Q_PROPERTY(talvora::NotificationService *notifications READ notifications CONSTANT)
    // The signed-in user's services (null while no user is signed in); announced on refresh() and at sign-in/out.
    Q_PROPERTY(talvora::ChatHistoryService *chatHistory READ chatHistory NOTIFY userServicesChanged)
    // The open chat windows. Registered (its start step run for the signed-in user) by the first read while a user
    // is signed in; null otherwise.
    Q_PROPERTY(talvora::WindowController *windowController READ windowController NOTIFY userServicesChanged)
    // "windows", "macos", "linux", "android" or "ios".
    Q_PROPERTY(QString platform READ platform CONSTANT)
    // True on Android and iOS, where the window frame shows the chat list alone.
    Q_PROPERTY(bool phone READ isPhone CONSTANT)
    // The translations key of the product slogan.
    Q_PROPERTY(QString sloganKey READ sloganKey CONSTANT)

public:
    explicit AppServices(QObject *parent = nullptr);

    static AppServices *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);

    MainController *mainController() const { return m_mainController; }
    AppCoreService *appCore() const;
    AuthService *auth() const;
    ChatHistoryService *chatHistory() const;
    WindowController *windowController() const;
    NotificationService *notifications() const { return m_notifications; }
    QString platform() const;
    bool isPhone() const;
    static QString sloganKey();

    // The translation lookup: the text for the current locale, or `key` unchanged when no table has a row for it.
    Q_INVOKABLE QString tr(const QString &key) const;
    // True on every platform except macOS and Windows.
    Q_INVOKABLE bool isCompactLayout() const;
    // Looks the services up again (after a registration that happened once the screens were up).
    Q_INVOKABLE void refresh();

    // Toasts of NotificationService (they take the loading indicator's place and stay 2 seconds).
    Q_INVOKABLE void showInfo(const QString &text) const;
    Q_INVOKABLE void showSuccess(const QString &text) const;
    Q_INVOKABLE void showError(const QString &text) const;

    // A developer-log line of the screens (category "talvora.screens").
    Q_INVOKABLE void log(const QString &line) const;

Q_SIGNALS:
    void appCoreChanged();
    void authChanged();
    void userServicesChanged();

private:
    QPointer<MainController> m_mainController;
    QPointer<NotificationService> m_notifications;
    // What the last refresh() saw, to announce changes.
    QPointer<AppCoreService> m_seenAppCore;
    QPointer<AuthService> m_seenAuth;
    QPointer<ChatHistoryService> m_seenChatHistory;
};

} // namespace talvora
