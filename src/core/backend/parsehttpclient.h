#pragma once

#include "backend/credentialstore.h"
#include "backend/parseclient.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <memory>
#include <utility>
#include <vector>

class QNetworkAccessManager;

namespace talvora {

class ParseLiveQueryClient;

// The backend client over the Parse Server REST protocol (Qt Network) and its live-query protocol.
//
// The signed-in user survives restarts: its fields (the user JSON without the session token) in
// `<dataDir>/current_user.json` (0600, in a 0700 folder), its session token in the injected credential store. Where the credential store
// cannot keep the token, the session lasts for the run only and no fields file is written.
class ParseHttpClient : public ParseClient {
    Q_OBJECT
public:
    explicit ParseHttpClient(std::shared_ptr<CredentialStore> credentials, QObject *parent = nullptr);
    ~ParseHttpClient() override;

    QCoro::Task<bool> initialize(ParseSettings settings) override;

    const std::optional<ParseUser> &currentUser() const override { return m_currentUser; }
    // The current user when one is signed in during this run; otherwise the user kept from an earlier run, read
    // without any request. Yields nothing when either the fields file or the session token is missing.
    QCoro::Task<std::optional<ParseUser>> restoreCurrentUser() override;

    QCoro::Task<ParseResponse> signUp(QString username, QString password, QString email, Json extraFields) override;
    QCoro::Task<ParseResponse> login(QString username, QString password) override;
    QCoro::Task<ParseResponse> logout() override;
    QCoro::Task<ParseResponse> requestVerificationEmail(QString email) override;
    QCoro::Task<ParseResponse> fetchCurrentUser() override;

    QCoro::Task<ParseResponse> getAll(QString className) override;
    QCoro::Task<ParseResponse> queryEqual(QString className, QString key, Json value) override;
    QCoro::Task<ParseResponse> callFunction(QString name, Json params) override;

    LiveQueryClient &liveQuery() override;

    // Longest pause in a transfer before a request fails with a time-out (15 s unless changed).
    void setTransferTimeout(std::chrono::milliseconds timeout) { m_transferTimeout = timeout; }
    // Rows asked for per page of getAll/queryEqual (1000 unless changed); further pages follow with "skip".
    void setPageSize(int rows) { m_pageSize = rows > 0 ? rows : 1; }
    // True when the current session is kept across restarts (the credential store accepted the token).
    bool isSessionPersisted() const override { return m_sessionPersisted; }
    QCoro::Task<void> forgetCurrentUser() override;

    const ParseSettings &settings() const { return m_settings; }
    // Name of the secret holding the session token in the credential store.
    QString sessionTokenKey() const;
    // Path of the file holding the current user's fields.
    QString currentUserFilePath() const;

private:
    using QueryItems = std::vector<std::pair<QString, QString>>;
    QCoro::Task<ParseResponse> send(QByteArray method, QString path, QueryItems query = {},
                                    std::optional<Json> body = std::nullopt);
    QCoro::Task<ParseResponse> queryAll(QString className, QueryItems query);
    // Makes the user of a login/sign-up answer current and stores it; yields its fields.
    QCoro::Task<Json> adoptUser(Json user);
    QCoro::Task<void> clearSession();
    bool writeUserFile(const Json &fields) const;
    void syncLiveQueryToken();

    std::shared_ptr<CredentialStore> m_credentials;
    QNetworkAccessManager *m_network = nullptr;
    ParseLiveQueryClient *m_liveQuery = nullptr;
    ParseSettings m_settings;
    std::optional<ParseUser> m_currentUser;
    bool m_sessionPersisted = false;
    std::chrono::milliseconds m_transferTimeout{15000};
    int m_pageSize = 1000;
};

// Builds the user of a backend user object (with or without "sessionToken"); `fields` drops the session token.
ParseUser parseUserFromJson(const Json &user, const QString &sessionToken = {});

// The outcome of a backend answer that came with an HTTP status: a server error ({"code", "error"}), another error
// status, a body that is not JSON, or the answer's JSON (null for an empty body).
ParseResponse readParseAnswer(int status, const QByteArray &data, const QString &reasonPhrase = {});

} // namespace talvora
