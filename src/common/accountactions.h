#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqml.h>

#include <functional>

class QQmlEngine;
class QJSEngine;

namespace talvora {

// What the account screens ask of AuthService, started from QML and left to run: each call starts the service's
// operation and returns at once; the service reports progress and failures through the loading indicator and
// toasts, a sign-in through AuthService.isLogin, the balance and the verification state through its other fields.
// Also opens the product web site's terms and privacy pages and the mail program.
class AccountActions : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    // Opens an address in an external application (the system browser); yields whether the platform accepted it.
    using UrlOpener = std::function<bool(const QUrl &)>;

    explicit AccountActions(QObject *parent = nullptr);
    static AccountActions *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);

    Q_INVOKABLE void registerUser(const QString &email, const QString &password, const QString &confirmation,
                                  const QString &inviteCode);
    Q_INVOKABLE void login(const QString &email, const QString &password);
    Q_INVOKABLE void logout();
    // Re-reads the signed-in user's balance and verification state.
    Q_INVOKABLE void refreshUser();
    // Claims the check-in coins.
    Q_INVOKABLE void checkToGetCoin();

    // The product web site's "/service" and "/privacy" pages.
    Q_INVOKABLE void openTermsPage();
    Q_INVOKABLE void openPrivacyPage();
    // Opens a new mail to `address` in the mail program. The address is only ever the recipient: characters that
    // would start header fields of the mail link ("?", "#") are encoded as part of it.
    Q_INVOKABLE void sendFeedback(const QString &address);

    static QUrl mailLink(const QString &address);

    // The product web site's address (the "websiteUrl" setting) followed by `path`; empty without the setting.
    static QUrl websitePage(const QString &path);
    // Replaces how pages are opened (QDesktopServices by default; nullptr restores it) and hands back the previous
    // opener. For tests.
    static UrlOpener setUrlOpener(UrlOpener opener);

    // Opens an address in an external application through the opener; yields whether it was accepted.
    static bool openExternal(const QUrl &url);

private:
    static void openPage(const QString &path);
};

} // namespace talvora
