/*
 * Carries out the settings screen's actions for QML: sharing, copying, erasing the storage box and
 * reading the verification flag. Two per-view objects run account operations and invite-code
 * queries. Each method looks up its service through ServiceLocator at call time, and when the
 * service is absent it does nothing or answers with a default. Async work runs as QCoro
 * coroutines, which deliver results through a QPointer, so an answer reaching a destroyed QML
 * object is dropped. InviteCodeQuery numbers each start() so that only the latest answer is kept.
 */
#include "settingsactions.h"

#include "appcoreservice.h"
#include "authservice.h"
#include "i18n/apptranslations.h"
#include "locator.h"
#include "notificationservice.h"
#include "settings.h"
#include "sharesheet.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QUrl>

#include <functional>

Q_LOGGING_CATEGORY(lcSettingsScreen, "talvora.screens.settings")

namespace talvora {

namespace {

// Looked up on every call; "" when Settings is not registered.
QString websiteAddress()
{
    const Settings *settings = ServiceLocator::instance().tryFind<Settings>();
    return settings ? settings->websiteUrl : QString();
}

// Awaits one operation, then reports to the task object if it still exists.
QCoro::Task<void> awaitThenReport(QCoro::Task<void> operation, QPointer<AccountTask> task,
                                  std::function<void(AccountTask *)> report)
{
    // The operation is awaited in full before the pointer is checked, so a task destroyed
    // meanwhile is skipped without stopping the operation.
    co_await std::move(operation);
    if (task)
        report(task);
}

// Holds no pointer itself; the caller's `take` checks whether its object still exists.
QCoro::Task<void> awaitCodes(QCoro::Task<Json> query, std::function<void(const Json &)> take)
{
    const Json rows = co_await std::move(query);
    take(rows);
}

} // namespace

// --- SettingsActions ----------------------------------------------------------------------------------------------

SettingsActions::SettingsActions(QObject *parent)
    : QObject(parent)
{
}

SettingsActions *SettingsActions::create(QQmlEngine *, QJSEngine *) { return new SettingsActions; }

QString SettingsActions::websiteHost() { return QUrl(websiteAddress()).host(); }

QString SettingsActions::shareText() { return QStringLiteral("Talvora App: ") + websiteAddress(); }

void SettingsActions::shareApp() { ShareSheet::shareText(shareText()); }

void SettingsActions::copyInviteCode(const QString &code)
{
    // The text is copied even when NotificationService is absent; only the toast is skipped.
    QGuiApplication::clipboard()->setText(code);
    if (auto *notifications = ServiceLocator::instance().tryFind<NotificationService>())
        notifications->showSuccess(translate(QStringLiteral("Copied")));
}

void SettingsActions::clearStorage()
{
    auto *core = ServiceLocator::instance().tryFind<AppCoreService>();
    if (!core)
        return;
    qCInfo(lcSettingsScreen) << "clearStorage: erasing the user's storage box";
    // The erase is started and clearStorage returns without awaiting it or reporting its result.
    auto running = core->eraseUserBox();
}

QString SettingsActions::userEmailVerified() const
{
    const AuthService *auth = ServiceLocator::instance().tryFind<AuthService>();
    // The text "null", not "", matches what dump() gives for a stored JSON null.
    if (!auth || !auth->user())
        return QStringLiteral("null");
    const Json &fields = auth->user()->fields;
    const auto it = fields.find("emailVerified");
    // dump() gives JSON text: true becomes "true", and a string "yes" becomes "\"yes\"" with its
    // quotes.
    return it == fields.end() ? QStringLiteral("null") : QString::fromStdString(it->dump());
}

// --- AccountTask --------------------------------------------------------------------------------------------------

AccountTask::AccountTask(QObject *parent)
    : QObject(parent)
{
}

void AccountTask::resendVerificationEmail()
{
    run(QStringLiteral("resendVerificationEmail"), &AuthService::resendVerificationEmail);
}

void AccountTask::logout() { run(QStringLiteral("logout"), &AuthService::logout); }

void AccountTask::run(QString name, QCoro::Task<void> (AuthService::*operation)())
{
    AuthService *auth = ServiceLocator::instance().tryFind<AuthService>();
    if (!auth) {
        qCWarning(lcSettingsScreen).noquote() << name + ": AuthService is not registered";
        // Queued, so finished() arrives after the caller returns, as on the async path, and a
        // handler connected right after the call still hears it.
        QMetaObject::invokeMethod(this, &AccountTask::finished, Qt::QueuedConnection);
        return;
    }
    // The lambda runs only with a task that still exists, as awaitThenReport passes it.
    auto running = awaitThenReport((auth->*operation)(), QPointer<AccountTask>(this),
                                   [](AccountTask *task) { Q_EMIT task->finished(); });
}

// --- InviteCodeQuery ----------------------------------------------------------------------------------------------

InviteCodeQuery::InviteCodeQuery(QObject *parent)
    : QObject(parent)
{
}

void InviteCodeQuery::start(bool fresh)
{
    // Raised first, so an earlier query's answer carries a smaller number and take() drops it.
    const int generation = ++m_generation;
    if (fresh) {
        m_codes.clear();
        m_answered = false;
    }
    // Lets the view show the cleared list and answered == false before the answer arrives.
    Q_EMIT changed();
    AuthService *auth = ServiceLocator::instance().tryFind<AuthService>();
    if (!auth) {
        // With no service, an empty answer still goes through take(), so answered becomes true
        // with no codes.
        take(generation, Json::array());
        return;
    }
    QPointer<InviteCodeQuery> self(this);
    auto running = awaitCodes(auth->getUserIviteCode(), [self, generation](const Json &rows) {
        if (self)
            self->take(generation, rows);
    });
}

void InviteCodeQuery::take(int generation, const Json &rows)
{
    // Answers of superseded queries are dropped even when they arrive last.
    if (generation != m_generation)
        return; // a later query is on its way
    m_codes = codesOf(rows);
    m_answered = true;
    Q_EMIT changed();
}

QVariantList InviteCodeQuery::codesOf(const Json &rows)
{
    QVariantList codes;
    if (!rows.is_array())
        return codes;
    for (const Json &row : rows) {
        if (!row.is_object())
            continue;
        QString code;
        // A string code is kept as it is; any other non-null value becomes its JSON text, so 123
        // gives "123", while null or a missing key gives "".
        if (const auto it = row.find("code"); it != row.end() && !it->is_null())
            code = it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString::fromStdString(it->dump());
        // Only a boolean true counts, so the string "true" gives false.
        const auto used = row.find("used");
        codes.append(QVariantMap{{QStringLiteral("code"), code},
                                 {QStringLiteral("used"), used != row.end() && used->is_boolean() && used->get<bool>()}});
    }
    return codes;
}

} // namespace talvora
