/*
 * Turns account-screen requests from QML into AuthService operations and opens the product's pages
 * and mail links in external applications. Each auth call looks the service up at call time, warns
 * and does nothing when it is absent, and drops the returned task handle. Page openings build an
 * address from the websiteUrl setting and go through one process-wide opener that tests can swap
 * in for QDesktopServices.
 */
#include "accountactions.h"

#include "authservice.h"
#include "locator.h"
#include "settings.h"

#include <QDesktopServices>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcAccountActions, "talvora.screens.account")

namespace talvora {

namespace {

// An empty function by default, in which case openExternal falls back to QDesktopServices.
AccountActions::UrlOpener &urlOpener()
{
    static AccountActions::UrlOpener opener;
    return opener;
}

AuthService *authService()
{
    // Looked up on every call rather than cached, so a service registered after the screens start
    // is still found.
    AuthService *auth = ServiceLocator::instance().tryFind<AuthService>();
    if (!auth)
        qCWarning(lcAccountActions) << "AuthService is not registered yet";
    return auth;
}

} // namespace

AccountActions::AccountActions(QObject *parent)
    : QObject(parent)
{
}

AccountActions *AccountActions::create(QQmlEngine *, QJSEngine *) { return new AccountActions; }

void AccountActions::registerUser(const QString &email, const QString &password, const QString &confirmation,
                                  const QString &inviteCode)
{
    if (AuthService *auth = authService()) {
        // The task runs on by itself once this handle is dropped.
        auto running = auth->registerUser(email, password, confirmation, inviteCode);
    }
}

void AccountActions::login(const QString &email, const QString &password)
{
    if (AuthService *auth = authService()) {
        auto running = auth->login(email, password);
    }
}

void AccountActions::logout()
{
    if (AuthService *auth = authService()) {
        auto running = auth->logout();
    }
}

void AccountActions::refreshUser()
{
    if (AuthService *auth = authService()) {
        auto running = auth->refreshUser();
    }
}

void AccountActions::checkToGetCoin()
{
    if (AuthService *auth = authService()) {
        auto running = auth->checkToGetCoin();
    }
}

void AccountActions::openTermsPage() { openPage(QStringLiteral("/service")); }

void AccountActions::openPrivacyPage() { openPage(QStringLiteral("/privacy")); }

void AccountActions::sendFeedback(const QString &address) { openExternal(mailLink(address)); }

QUrl AccountActions::mailLink(const QString &address)
{
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    // DecodedMode takes every character as literal text, which is what makes "?" and "#" come out
    // encoded in the path.
    url.setPath(address, QUrl::DecodedMode);
    return url;
}

QUrl AccountActions::websitePage(const QString &path)
{
    const Settings *settings = ServiceLocator::instance().tryFind<Settings>();
    if (!settings || settings->websiteUrl.isEmpty())
        return {};
    QString base = settings->websiteUrl;
    // Trailing slashes are stripped so that joining with a path that starts with "/" gives one
    // slash: "base/" and "/privacy" become "base/privacy".
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return QUrl(base + path);
}

AccountActions::UrlOpener AccountActions::setUrlOpener(UrlOpener opener)
{
    // Hands back the old opener so a test can put it back; an empty function makes openExternal
    // use QDesktopServices again.
    return std::exchange(urlOpener(), std::move(opener));
}

void AccountActions::openPage(const QString &path)
{
    const QUrl url = websitePage(path);
    // The empty QUrl that websitePage returns without the setting is invalid, which is how a
    // missing setting is detected here.
    if (!url.isValid()) {
        qCWarning(lcAccountActions).noquote() << "no product web site address is set; cannot open" << path;
        return;
    }
    openExternal(url);
}

bool AccountActions::openExternal(const QUrl &url)
{
    qCInfo(lcAccountActions).noquote() << "opening" << url.toString();
    if (const UrlOpener &opener = urlOpener())
        return opener(url);
    return QDesktopServices::openUrl(url);
}

} // namespace talvora
