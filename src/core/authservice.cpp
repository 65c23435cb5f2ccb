/*
 * Signs users in and out through the backend client and keeps the signed-in state for QML:
 * username, login flag, coin balance, email verification and check-in availability. restore() is
 * the shared path. It reads the stored user, has MainController open that user's services, and
 * only then sets the login, so both start-up through init() and login() end there. Each coroutine
 * guards its awaits with a QPointer and reports progress and errors through the notification
 * service. logout() ends the server session and then the per-user services, and checkToGetCoin()
 * starts a cooldown after which check-in is allowed again.
 */
#include "authservice.h"

#include "appcoreservice.h"
#include "backend/retry.h"
#include "i18n/apptranslations.h"
#include "locator.h"
#include "maincontroller.h"
#include "notificationservice.h"
#include "time/timesource.h"

#include <QLoggingCategory>
#include <QPointer>

Q_LOGGING_CATEGORY(lcAuth, "talvora.auth")

namespace talvora {

namespace {

ParseClient *client() { return ServiceLocator::instance().find<ParseClient>(); }
NotificationService *notify() { return ServiceLocator::instance().find<NotificationService>(); }

Json emptyParams() { return Json::object(); }

// The invite code goes as an extra field of the new user record sent by signUp().
Json inviteFields(const QString &inviteCode)
{
    Json fields = Json::object();
    fields["inviteCode"] = inviteCode.toStdString();
    return fields;
}

} // namespace

AuthService::AuthService(QObject *parent)
    : QObject(parent)
{
}

AuthService::~AuthService()
{
    // The cooldown callback captures this, so a timer still running is cancelled before the object
    // goes.
    if (m_checkInTimer)
        m_checkInTimer->cancel();
}

QCoro::Task<void> AuthService::init() { co_await restoreUserLogin(); }

QCoro::Task<void> AuthService::restoreUserLogin() { co_await restore(false); }

// announce adds the success toast; init() passes false so a stored session comes back quietly, and
// login() passes true.
QCoro::Task<bool> AuthService::restore(bool announce)
{
    const QPointer<AuthService> self(this);
    // An empty optional means no user is stored: the result is false and nothing changes.
    const std::optional<ParseUser> stored = co_await client()->restoreCurrentUser();
    if (!self)
        co_return false;
    qCInfo(lcAuth).noquote() << "::: Auth: User login: " + (stored ? stored->username : QStringLiteral("null")) + " ";
    if (!stored)
        co_return false;

    auto *controller = ServiceLocator::instance().find<MainController>();
    // The user's services open before any login state is set, so isLogin never turns true without
    // the user's box.
    const bool opened = co_await controller->initUserServices(stored->objectId);
    if (!self)
        co_return false;
    if (!opened) {
        // Without the user's box nothing of the user can be shown or kept: the sign-in fails, and the session is
        // ended so that the next start does not try again with the same result.
        qCWarning(lcAuth).noquote() << "restoreUserLogin: the user's storage could not be opened; signing out";
        notify()->showError(translate(kStorageUnavailableText));
        // The server's session ends if the server can be reached (not awaited: it may not be); here it is
        // forgotten at once.
        auto ending = client()->logout();
        // Forgetting is awaited, so the stored user is gone before false returns and the next
        // start finds none.
        co_await client()->forgetCurrentUser();
        co_return false;
    }
    qCInfo(lcAuth).noquote() << "restoreUserLogin user.objectId: " + stored->objectId;
    if (announce)
        notify()->showSuccess(QString());

    // The username and debug flag come first, and m_user and the login flag last, so
    // isLoginChanged listeners see the rest already set.
    m_username = stored->username;
    Q_EMIT usernameChanged();
    // A debug user switches the app's debug flag on; a user without debug never switches it off
    // here.
    if (stored->isDebug()) {
        ServiceLocator::instance().find<AppCoreService>()->setIsDebug(true);
        qCInfo(lcAuth).noquote() << QStringLiteral("restoreUserLogin: 已开启 Debug 模式");
    }
    m_user = stored;
    m_isLogin = true;
    Q_EMIT isLoginChanged();
    co_return true;
}

QCoro::Task<void> AuthService::registerUser(QString email, QString password, QString confirmation,
                                            QString inviteCode)
{
    // The lower-cased email serves as both username and email, so the case typed at sign-in does
    // not matter.
    const QString name = email.toLower();
    notify()->showLoading(QStringLiteral("register..."));
    // The passwords are compared before any request, so a mismatch never reaches the server.
    if (password != confirmation) {
        notify()->showError(translate(QStringLiteral("Inconsistent password")));
        co_return;
    }
    const Json fields = inviteFields(inviteCode);
    const QPointer<AuthService> self(this);
    const ParseResponse response = co_await client()->signUp(name, password, name, fields);
    if (!self)
        co_return;
    if (!response.success) {
        qCWarning(lcAuth).noquote() << "registerUser failed: " + response.error.toString();
        notify()->showError(response.error.message);
        co_return;
    }
    qCInfo(lcAuth).noquote() << "registerUser: sign-up succeeded";
    notify()->showSuccess(QString());
    // The login runs on its own; the sign-up does not wait for it.
    auto pendingLogin = login(name, password);
}

QCoro::Task<void> AuthService::login(QString email, QString password)
{
    const QString name = email.toLower();
    notify()->showLoading();
    const QPointer<AuthService> self(this);
    const ParseResponse response = co_await client()->login(name, password);
    if (!self)
        co_return;
    if (!response.success) {
        qCWarning(lcAuth).noquote() << "login failed: " + response.error.toString();
        notify()->showError(response.error.message);
        co_return;
    }
    // The client's current user is read here only for the log line; the state comes from restore()
    // below.
    const auto &current = client()->currentUser();
    qCInfo(lcAuth).noquote() << "login: " + (current ? current->objectId : QString());
    // The success shows once the user's box is open: a sign-in whose storage fails reports only that.
    if (!co_await restore(true) || !self)
        co_return;
    // The notice that the session is not kept shows at most once per service instance.
    if (!client()->isSessionPersisted() && !m_toldSessionNotKept) {
        m_toldSessionNotKept = true;
        notify()->showInfo(translate(kSessionNotKeptText));
    }
}

QCoro::Task<void> AuthService::resendVerificationEmail()
{
    notify()->showLoading();
    if (m_user) {
        const QPointer<AuthService> self(this);
        // Falls back to the username when the stored email is empty; registerUser() sets both to
        // the same address.
        const QString email = m_user->email.isEmpty() ? m_user->username : m_user->email;
        co_await client()->requestVerificationEmail(email);
        if (!self)
            co_return;
        qCInfo(lcAuth) << "resendVerificationEmail done!";
    }
    // Without a user no request is sent, but the loading toast is still dismissed.
    notify()->dismissLoading();
}

QCoro::Task<Json> AuthService::getUserIviteCode()
{
    Json codes = Json::array();
    const QPointer<AuthService> self(this);
    // Asks the client for the stored user rather than using m_user.
    const std::optional<ParseUser> current = co_await client()->restoreCurrentUser();
    if (!self)
        co_return codes;
    if (!current || current->objectId.isEmpty()) {
        qCInfo(lcAuth).noquote() << QStringLiteral("getUserIviteCode User 信息为空");
        co_return codes;
    }
    const QString objectId = current->objectId;
    qCInfo(lcAuth).noquote() << "getUserIviteCode " + objectId;
    // Queries the InviteCode class for rows whose userId equals the user's object id.
    ParseRequestStarter request = [objectId](ParseClient &c) {
        return c.queryEqual(QStringLiteral("InviteCode"), QStringLiteral("userId"), objectId.toStdString());
    };
    const QString requestName = QStringLiteral("InviteCode");
    const ParseResponse response = co_await retryParseRequest(*client(), *this, request, requestName);
    if (!self)
        co_return codes;
    if (!response.success) {
        notify()->showError(QStringLiteral("Get InviteCode error!"));
        co_return codes;
    }
    qCInfo(lcAuth).noquote() << "getUserIviteCode result: " + QString::fromStdString(response.result.dump());
    // A non-array result yields the empty array; otherwise every row is copied as it is.
    if (response.result.is_array()) {
        for (const Json &row : response.result)
            codes.push_back(row);
    }
    co_return codes;
}

QCoro::Task<void> AuthService::checkToGetCoin()
{
    notify()->showLoading(QString(), true);
    const QString function = QStringLiteral("checkToGetCoin");
    const Json params = emptyParams();
    const QPointer<AuthService> self(this);
    const ParseResponse response = co_await client()->callFunction(function, params);
    if (!self)
        co_return;
    if (!response.success) {
        qCWarning(lcAuth).noquote() << "checkToGetCoin failed: " + response.error.toString();
        notify()->showError(response.error.message);
        co_return;
    }
    // On success, check-in closes at once and reopens after checkInCooldown on the time source;
    // any earlier cooldown starts over.
    setCanCheckIn(false);
    if (m_checkInTimer)
        m_checkInTimer->cancel();
    m_checkInTimer = timeSource().startTimer(checkInCooldown, [this] { setCanCheckIn(true); });
    // The user is fetched again to pick up the new balance before the loading toast is dismissed.
    co_await refreshUser();
    if (!self)
        co_return;
    notify()->dismissLoading();
}

QCoro::Task<void> AuthService::refreshUser()
{
    // Without a user that has an object id, nothing is fetched.
    if (!m_user || m_user->objectId.isEmpty()) {
        qCInfo(lcAuth).noquote() << QStringLiteral("getUserIviteCode User 信息为空");
        co_return;
    }
    const QPointer<AuthService> self(this);
    // The client is held by QPointer too, so after the await it is read only if it still exists.
    const QPointer<ParseClient> c(client());
    ParseRequestStarter request = [](ParseClient &target) { return target.fetchCurrentUser(); };
    const QString requestName = QStringLiteral("users/me");
    const ParseResponse response = co_await retryParseRequest(*c, *this, request, requestName);
    if (!self)
        co_return;
    if (!response.success) {
        notify()->showError(translate(QStringLiteral("Get InviteCode error!")));
        co_return;
    }
    // m_user is replaced only while the client still has a current user; otherwise the earlier
    // fields are read.
    if (c && c->currentUser())
        m_user = c->currentUser();
    const Json &fields = m_user->fields;
    auto balance = fields.find("balance");
    qCInfo(lcAuth).noquote() << "refreshUser " + m_user->objectId + " balance: " +
                                    (balance != fields.end() ? QString::fromStdString(balance->dump()) : QString());
    // Only an integer is taken: 120 is accepted, but 120.5 or "120" leaves the shown balance as it
    // was.
    if (balance != fields.end() && balance->is_number_integer()) {
        m_coinBalance = balance->get<qint64>();
        Q_EMIT coinBalanceChanged();
    } else {
        qCWarning(lcAuth) << "refreshUser: the user has no integer balance; the shown balance stays";
    }
    // emailVerified is set and announced on every refresh, whether it changed or not.
    m_emailVerified = m_user->emailVerified();
    Q_EMIT emailVerifiedChanged();
}

QCoro::Task<void> AuthService::logout()
{
    const QPointer<AuthService> self(this);
    const std::optional<ParseUser> current = co_await client()->restoreCurrentUser();
    // With no stored user, logout does nothing, not even show the loading toast.
    if (!self || !current)
        co_return;
    notify()->showLoading();
    const ParseResponse response = co_await client()->logout();
    if (!self)
        co_return;
    // On failure the user stays signed in and the services stay up; only the loading toast is
    // dismissed.
    if (response.success) {
        qCInfo(lcAuth) << "User logout";
        m_isLogin = false;
        Q_EMIT isLoginChanged();
        // Nothing of this user may reach the next one: the per-user services go with the session.
        ServiceLocator::instance().find<MainController>()->endUserServices();
    }
    notify()->dismissLoading();
}

void AuthService::setCanCheckIn(bool can)
{
    if (m_canCheckIn == can)
        return;
    m_canCheckIn = can;
    Q_EMIT canCheckInChanged();
}

} // namespace talvora
