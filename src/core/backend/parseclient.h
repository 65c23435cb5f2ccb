#pragma once

#include "backend/parseresponse.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace talvora {

// What the backend client is initialised with.
struct ParseSettings {
    QString serverUrl;      // one trailing "/" is dropped
    QString liveQueryUrl;
    QString applicationId;
    QString clientKey;
    bool autoSendSessionToken = true;
    bool debug = false;
    QString appName;
    QString packageName;
    QString appVersion;
    QString dataDir;        // where the current user's fields are kept between runs
};

// The signed-in user as the backend returned it.
struct ParseUser {
    QString objectId;
    QString username;
    QString email;
    QString sessionToken;   // never logged, never written to a plain file
    Json fields;            // the user object's JSON form without the session token

    bool isDebug() const;
    qint64 balance() const;
    bool emailVerified() const;
    QString inviteCode() const;
};

// One live-query subscription; emits each "update" event of the objects it matches.
class LiveQuerySubscription : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual QString className() const = 0;
    virtual int requestId() const = 0;

Q_SIGNALS:
    void subscribed();
    void updated(const talvora::Json &object);
    void errorOccurred(const QString &message);
};

// The live-query side of the backend client. Reconnects and resubscribes after a dropped connection.
class LiveQueryClient : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Subscribes to objects of `className` matching the equality conditions in `where`.
    virtual std::shared_ptr<LiveQuerySubscription> subscribe(const QString &className, const Json &where) = 0;
    virtual void unsubscribe(const std::shared_ptr<LiveQuerySubscription> &subscription) = 0;

Q_SIGNALS:
    void connectedChanged(bool connected);
};

// The backend (Parse Server) client. Every call yields a ParseResponse; nothing throws to callers.
class ParseClient : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QCoro::Task<bool> initialize(ParseSettings settings) = 0;

    // The signed-in user, if any.
    virtual const std::optional<ParseUser> &currentUser() const = 0;
    // Reads the user kept from an earlier run (fields from the data folder, session token from the credential
    // store) without asking the server, and makes it the current user.
    virtual QCoro::Task<std::optional<ParseUser>> restoreCurrentUser() = 0;
    // Forgets the current user here (in memory and in what is kept for the next run) without asking the server.
    virtual QCoro::Task<void> forgetCurrentUser() = 0;
    // True when the current session is kept for the next run; false when it lasts for this run only (no credential
    // store could keep it).
    virtual bool isSessionPersisted() const = 0;

    virtual QCoro::Task<ParseResponse> signUp(QString username, QString password, QString email, Json extraFields) = 0;
    virtual QCoro::Task<ParseResponse> login(QString username, QString password) = 0;
    virtual QCoro::Task<ParseResponse> logout() = 0;
    virtual QCoro::Task<ParseResponse> requestVerificationEmail(QString email) = 0;
    // Re-reads the signed-in user ("/users/me") and keeps the new fields.
    virtual QCoro::Task<ParseResponse> fetchCurrentUser() = 0;

    // All rows of a class; the result is a JSON array of row maps.
    virtual QCoro::Task<ParseResponse> getAll(QString className) = 0;
    // Rows whose `key` equals `value`; the result is a JSON array of row maps.
    virtual QCoro::Task<ParseResponse> queryEqual(QString className, QString key, Json value) = 0;
    // A cloud function; the result is the function's result.
    virtual QCoro::Task<ParseResponse> callFunction(QString name, Json params) = 0;

    virtual LiveQueryClient &liveQuery() = 0;

Q_SIGNALS:
    void currentUserChanged();
};

// The backend client's JSON form of a row: "className", then "objectId", "createdAt" and "updatedAt" where present,
// then the row's own fields in the order received.
Json toRowMap(const QString &className, const Json &object);

} // namespace talvora
