#pragma once

#include "backend/parseresponse.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqml.h>

class QQmlEngine;
class QJSEngine;

namespace talvora {

class AuthService;

// What the settings dialog does besides AuthService's operations: sharing the app, copying an invite code, erasing
// the signed-in user's storage box, and the product web site's host name for the share row.
class SettingsActions : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // The host name of the product web site (the "websiteUrl" setting); empty without the setting.
    Q_PROPERTY(QString websiteHost READ websiteHost CONSTANT)

public:
    explicit SettingsActions(QObject *parent = nullptr);
    static SettingsActions *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);

    static QString websiteHost();
    // "Talvora App: " followed by the product web site's address.
    static QString shareText();

    // Hands the share text to the share facility (on this platform: the clipboard and a "Copied" toast).
    Q_INVOKABLE void shareApp();
    // Puts `code` on the clipboard, then shows the success toast "Copied".
    Q_INVOKABLE void copyInviteCode(const QString &code);
    // Erases every key of the signed-in user's storage box; what the services hold in memory stays, and their next
    // save writes it back. Shows nothing.
    Q_INVOKABLE void clearStorage();
    // The signed-in user's own "emailVerified" field as the verification notice logs it: "true", "false", or
    // "null" when there is no user or no such field.
    Q_INVOKABLE QString userEmailVerified() const;
};

// Runs an AuthService operation for one view and tells that view when the operation has ended, for as long as the
// view exists: a task object that is gone by then hears nothing, and the operation itself runs on regardless.
class AccountTask : public QObject {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit AccountTask(QObject *parent = nullptr);

    // Asks the backend to send the verification e-mail again (AuthService shows the loading indicator meanwhile).
    Q_INVOKABLE void resendVerificationEmail();
    // Signs the user out; the result is not told apart.
    Q_INVOKABLE void logout();

Q_SIGNALS:
    // One operation has ended, whatever its result.
    void finished();

private:
    void run(QString name, QCoro::Task<void> (AuthService::*operation)());
};

// The invite codes of the signed-in user for one view: each start() asks the backend anew (AuthService's
// getUserIviteCode, which shows its own error toast and answers with no codes after a failure). Only the answer of
// the latest query is taken; an object that is gone by the time an answer arrives takes nothing.
class InviteCodeQuery : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The codes of the latest answer, in the answer's order: maps {"code": text, "used": bool}. "code" is the row's
    // value as text ("" when missing); "used" is true only for a row whose "used" is true.
    Q_PROPERTY(QVariantList codes READ codes NOTIFY changed)
    // False from a fresh start until its answer arrives.
    Q_PROPERTY(bool answered READ answered NOTIFY changed)

public:
    explicit InviteCodeQuery(QObject *parent = nullptr);

    QVariantList codes() const { return m_codes; }
    bool answered() const { return m_answered; }

    // Starts a query. `fresh`: the view starts over and shows no answer until this query's arrives; otherwise it
    // keeps the codes it has until then.
    Q_INVOKABLE void start(bool fresh);

    // The view's form of the backend's rows (see `codes`).
    static QVariantList codesOf(const Json &rows);

Q_SIGNALS:
    void changed();

private:
    void take(int generation, const Json &rows);

    QVariantList m_codes;
    bool m_answered = false;
    int m_generation = 0;
};

} // namespace talvora
