#pragma once

#include "backend/parseclient.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <memory>
#include <optional>

namespace talvora {

class TimerHandle;

// The user and session service: restores a stored login, signs users up, in and out, re-reads the balance and the
// verification state, lists invite codes and claims the check-in coins. Failures show as toasts; nothing throws.
class AuthService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isLogin READ isLogin NOTIFY isLoginChanged)
    Q_PROPERTY(QString username READ username NOTIFY usernameChanged)
    Q_PROPERTY(qint64 coinBalance READ coinBalance NOTIFY coinBalanceChanged)
    Q_PROPERTY(bool canCheckIn READ canCheckIn NOTIFY canCheckInChanged)
    Q_PROPERTY(bool emailVerified READ emailVerified NOTIFY emailVerifiedChanged)

public:
    static constexpr std::chrono::seconds checkInCooldown{600};
    // The error toast of a sign-in whose storage box cannot be opened.
    static inline const QString kStorageUnavailableText
        = QStringLiteral("Your stored chats could not be opened, so you were signed out.");
    // Said once per run when no credential store keeps the session for the next start.
    static inline const QString kSessionNotKeptText
        = QStringLiteral("No credential store is available: you stay signed in until Talvora quits.");

    explicit AuthService(QObject *parent = nullptr);
    ~AuthService() override;

    bool isLogin() const { return m_isLogin; }
    QString username() const { return m_username; }
    qint64 coinBalance() const { return m_coinBalance; }
    bool canCheckIn() const { return m_canCheckIn; }
    bool emailVerified() const { return m_emailVerified; }
    const std::optional<ParseUser> &user() const { return m_user; }

    QCoro::Task<void> init();
    QCoro::Task<void> restoreUserLogin();
    QCoro::Task<void> registerUser(QString email, QString password, QString confirmation, QString inviteCode);
    QCoro::Task<void> login(QString email, QString password);
    QCoro::Task<void> resendVerificationEmail();
    // The user's invite codes as row maps (empty after a failure).
    QCoro::Task<Json> getUserIviteCode();
    QCoro::Task<void> checkToGetCoin();
    QCoro::Task<void> refreshUser();
    QCoro::Task<void> logout();

Q_SIGNALS:
    void isLoginChanged();
    void usernameChanged();
    void coinBalanceChanged();
    void canCheckInChanged();
    void emailVerifiedChanged();

private:
    void setCanCheckIn(bool can);
    // restoreUserLogin; `announce` shows the success toast once the user's box is open. Yields whether a user is
    // signed in now.
    QCoro::Task<bool> restore(bool announce);

    bool m_isLogin = false;
    QString m_username;
    qint64 m_coinBalance = 0;
    std::optional<ParseUser> m_user;
    bool m_canCheckIn = true;
    bool m_emailVerified = false;
    std::shared_ptr<TimerHandle> m_checkInTimer;
    bool m_toldSessionNotKept = false;
};

} // namespace talvora
