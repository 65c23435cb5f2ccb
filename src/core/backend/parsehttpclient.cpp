/*
 * Talks to a Parse Server over HTTP. send() builds every request with the application, client-key
 * and session headers, waits for the reply, and turns it into a ParseResponse through
 * readParseAnswer. The signed-in user lives in m_currentUser. adoptUser and clearSession change it
 * together with the live-query token and with what is kept for the next run: the session token in
 * the credential store and the other fields in a private JSON file. Coroutines that await network
 * or store calls remember the token they began with and check it afterwards, since a sign-in or
 * sign-out may run while they are suspended. Queries page through results and return row maps.
 */
#include "backend/parsehttpclient.h"

#include "backend/livequeryclient.h"
#include "storage/privatefiles.h"

#include <QCoro/QCoroNetworkReply>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSaveFile>
#include <QUrl>

#include <coroutine>
#include <memory>
#include <utility>

namespace talvora {

Q_LOGGING_CATEGORY(lcParse, "talvora.parse")

namespace {

// The reply is handed to the event loop for deletion rather than deleted inside the coroutine.
struct DeleteLater {
    void operator()(QObject *object) const
    {
        if (object)
            object->deleteLater();
    }
};

// Yields an empty string for a non-object, a missing key or a non-string value, so callers only
// need to test for emptiness.
QString jsonString(const Json &object, const char *key)
{
    if (!object.is_object())
        return {};
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

ParseResponse failure(ParseError::Kind kind, int code, QString message, int status = 0)
{
    return ParseResponse::failure(ParseError{kind, code, std::move(message)}, status);
}

ParseResponse noUser()
{
    return failure(ParseError::Kind::Other, ParseError::OtherCause, QStringLiteral("No user is signed in"));
}

// Copies nothing when the source is not an object or lacks the key, so the target gains no null
// entries.
void copyKey(const Json &from, Json *to, const char *key)
{
    if (from.is_object() && from.contains(key))
        (*to)[key] = from.at(key);
}

// (Braced JSON literals stay out of coroutines: g++ 12 cannot put them in a coroutine frame.)
Json loginBody(const QString &username, const QString &password)
{
    return Json{{"username", username.toStdString()}, {"password", password.toStdString()}};
}

Json emailBody(const QString &email) { return Json{{"email", email.toStdString()}}; }

// Waits for a reply to finish, or to be destroyed unfinished with the client that sent it (its network manager takes
// its replies along). The latter resumes from the event loop, once the client's destruction is over.
class ReplyOutcome {
public:
    explicit ReplyOutcome(QNetworkReply *reply)
        : m_reply(reply)
    {
    }
    // There is nothing to wait for when the reply is already finished, or when the guarded pointer
    // is already null.
    bool await_ready() const noexcept { return !m_reply || m_reply->isFinished(); }
    // Both finished() and destroyed() can fire for one reply, and each lambda holds a copy of the
    // shared flag. The first to run resumes the coroutine, and the second does nothing.
    void await_suspend(std::coroutine_handle<> waiting)
    {
        auto resumed = std::make_shared<bool>(false);
        auto resume = [waiting, resumed] {
            if (!std::exchange(*resumed, true))
                waiting.resume();
        };
        QObject::connect(m_reply, &QNetworkReply::finished, m_reply, resume);
        QObject::connect(m_reply, &QObject::destroyed, QCoreApplication::instance(), resume, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}

private:
    // A guarded pointer, so await_ready reads null instead of touching a reply that is gone.
    QPointer<QNetworkReply> m_reply;
};

// Parse Server's code for a session token that is no longer valid.
constexpr int InvalidSessionToken = 209;

} // namespace

// An explicit token wins over one in the JSON, and the token is always removed from fields so it
// never reaches the user file. Example: {"objectId":"a","sessionToken":"t"} with an empty argument
// yields token "t" and fields {"objectId":"a"}.
ParseUser parseUserFromJson(const Json &user, const QString &sessionToken)
{
    ParseUser result;
    result.fields = user.is_object() ? user : Json::object();
    result.sessionToken = sessionToken.isEmpty() ? jsonString(result.fields, "sessionToken") : sessionToken;
    result.fields.erase("sessionToken");
    result.objectId = jsonString(result.fields, "objectId");
    result.username = jsonString(result.fields, "username");
    result.email = jsonString(result.fields, "email");
    return result;
}

// Without a store, a memory store is used, which keeps the session for this run only. The network
// manager and the live-query client are children, so they are destroyed with this client and take
// pending replies with them.
ParseHttpClient::ParseHttpClient(std::shared_ptr<CredentialStore> credentials, QObject *parent)
    : ParseClient(parent)
    , m_credentials(credentials ? std::move(credentials) : std::make_shared<MemoryCredentialStore>())
    , m_network(new QNetworkAccessManager(this))
    , m_liveQuery(new ParseLiveQueryClient(this))
{
}

ParseHttpClient::~ParseHttpClient() = default;

QCoro::Task<bool> ParseHttpClient::initialize(ParseSettings settings)
{
    if (settings.serverUrl.endsWith(QLatin1Char('/')))
        settings.serverUrl.chop(1);
    m_settings = std::move(settings);
    // What an earlier run kept here is for the user alone (it may come from a version that did not see to it).
    if (!m_settings.dataDir.isEmpty() && QFileInfo(m_settings.dataDir).isDir()) {
        storage::makePrivateFolder(m_settings.dataDir);
        storage::restrictToOwner(currentUserFilePath());
    }
    m_liveQuery->configure(QUrl(m_settings.liveQueryUrl), m_settings.applicationId, m_settings.clientKey);
    syncLiveQueryToken();
    const QUrl server(m_settings.serverUrl);
    // The result judges only the server address, which needs a scheme and a host. "localhost:1337"
    // parses with scheme "localhost" and no host, so it yields false.
    co_return server.isValid() && !server.scheme().isEmpty() && !server.host().isEmpty();
}

QString ParseHttpClient::sessionTokenKey() const { return QStringLiteral("sessionToken"); }

QString ParseHttpClient::currentUserFilePath() const
{
    if (m_settings.dataDir.isEmpty())
        return {};
    return QDir(m_settings.dataDir).filePath(QStringLiteral("current_user.json"));
}

QCoro::Task<ParseResponse> ParseHttpClient::send(QByteArray method, QString path, QueryItems query,
                                                 std::optional<Json> body)
{
    // Every request passes through here; with no server address, it fails without touching the
    // network.
    if (m_settings.serverUrl.isEmpty())
        co_return failure(ParseError::Kind::Other, ParseError::OtherCause,
                          QStringLiteral("The backend client has no server address"));

    // The path is appended as it stands, so it must start with "/" and carry its own
    // percent-encoding.
    QUrl url(m_settings.serverUrl + path);
    if (!query.empty()) {
        // Every value fully percent-encoded: the server reads a bare "+" as a blank.
        QByteArray encoded;
        for (const auto &[key, value] : query) {
            if (!encoded.isEmpty())
                encoded += '&';
            encoded += QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value);
        }
        // StrictMode takes the text as already encoded.
        url.setQuery(QString::fromLatin1(encoded), QUrl::StrictMode);
    }
    QNetworkRequest request(url);
    request.setRawHeader("X-Parse-Application-Id", m_settings.applicationId.toUtf8());
    if (!m_settings.clientKey.isEmpty())
        request.setRawHeader("X-Parse-Client-Key", m_settings.clientKey.toUtf8());
    // The session token is sent only when automatic sending is on and the signed-in user has a
    // token.
    if (m_settings.autoSendSessionToken && m_currentUser && !m_currentUser->sessionToken.isEmpty())
        request.setRawHeader("X-Parse-Session-Token", m_currentUser->sessionToken.toUtf8());
    // A transfer that stalls for m_transferTimeout is aborted, and the abort is reported below as
    // a timeout.
    request.setTransferTimeout(static_cast<int>(m_transferTimeout.count()));

    QNetworkReply *sent = nullptr;
    if (body) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        sent = m_network->sendCustomRequest(request, method, QByteArray::fromStdString(body->dump()));
        // A request with a body is started from the event loop's next turn (a GET is started here); start it now, so
        // that one made before the event loop runs (at start-up, while the screens load) is on its way at once.
        QCoreApplication::sendPostedEvents(sent, QEvent::MetaCall);
    } else {
        sent = m_network->sendCustomRequest(request, method);
    }
    // The reply is deleted through the event loop when the coroutine ends, whichever path it
    // takes.
    std::unique_ptr<QNetworkReply, DeleteLater> reply(sent);
    const QPointer<QNetworkReply> alive(sent);
    ReplyOutcome outcome(sent);
    co_await outcome;
    // alive turns null when the network manager destroyed the reply together with this client; the
    // unique pointer must then give the reply up rather than delete it again.
    if (!alive) {
        // This client was destroyed during the request: nothing of it may be touched any more.
        (void)reply.release();
        co_return failure(ParseError::Kind::Other, ParseError::OtherCause,
                          QStringLiteral("The backend client was closed during the request"));
    }

    // The status is 0 when no HTTP answer arrived.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const auto networkError = reply->error();
    if (m_settings.debug)
        qCInfo(lcParse).noquote() << method << path << "->" << status;
    else
        qCDebug(lcParse).noquote() << method << path << "->" << status;

    // Cancellation here comes from the transfer timeout, so both codes are reported as a timeout.
    // The status is passed on in case headers had already arrived.
    if (networkError == QNetworkReply::OperationCanceledError || networkError == QNetworkReply::TimeoutError) {
        qCWarning(lcParse).noquote() << method << path << "timed out";
        co_return failure(ParseError::Kind::Timeout, ParseError::ConnectionFailed,
                          QStringLiteral("The request timed out"), status);
    }
    // No status means no HTTP answer at all, so this is a connection failure. HTTP errors that do
    // carry a status go on to readParseAnswer.
    if (status == 0) {
        qCWarning(lcParse).noquote() << method << path << "failed:" << reply->errorString();
        co_return failure(ParseError::Kind::Connection, ParseError::ConnectionFailed, reply->errorString());
    }

    ParseResponse response = readParseAnswer(
        status, reply->readAll(), reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
    if (!response.success && response.error.kind == ParseError::Kind::Format)
        qCWarning(lcParse).noquote() << method << path << "answered with an unreadable body";
    co_return response;
}

// Decides in this order: a Parse error body, any other HTTP error, an unreadable body, then
// success. A 404 with {"code":101,"error":"Object not found."} is a Server error with code 101. A
// 200 with {"code":1,"error":"x"} is a Server error too, because "error" is present, while a 200
// with {"code":5} alone succeeds. A 502 HTML page is Other with "HTTP 502 " plus the reason
// phrase. A 200 with "oops" is Format, and a 200 with an empty body succeeds with a null result.
ParseResponse readParseAnswer(int status, const QByteArray &data, const QString &reasonPhrase)
{
    Json answer; // null for an empty body
    if (!data.trimmed().isEmpty())
        answer = Json::parse(data.constData(), data.constData() + data.size(), nullptr, false);
    if (answer.is_object() && answer.contains("code") && answer["code"].is_number_integer()
        && (status >= 400 || answer.contains("error"))) {
        const int code = answer["code"].get<int>();
        QString message = jsonString(answer, "error");
        // A non-string error, such as an object, is kept as its JSON text.
        if (message.isEmpty() && answer.contains("error"))
            message = QString::fromStdString(answer["error"].dump());
        return failure(ParseError::Kind::Server, code, message, status);
    }
    if (status >= 400) {
        // Not a Parse error: an error page of a proxy, or {"error": "unauthorized"} for wrong keys.
        QString message = jsonString(answer, "error");
        if (message.isEmpty())
            message = QStringLiteral("HTTP %1 %2").arg(status).arg(reasonPhrase);
        return failure(ParseError::Kind::Other, ParseError::OtherCause, message, status);
    }
    if (answer.is_discarded()) {
        return failure(ParseError::Kind::Format, ParseError::OtherCause,
                       QStringLiteral("The server's answer is not JSON"), status);
    }
    return ParseResponse::ok(answer, status);
}

// Written through QSaveFile, so the old file stays in place until commit() succeeds. Fails when no
// data folder is set or the folder cannot be made private.
bool ParseHttpClient::writeUserFile(const Json &fields) const
{
    const QString path = currentUserFilePath();
    if (path.isEmpty())
        return false;
    if (!storage::makePrivateFolder(m_settings.dataDir))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // For the user alone, before anything is written into it.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Two-space indentation; restoreCurrentUser parses the text back.
    const std::string text = fields.dump(2);
    file.write(text.data(), static_cast<qint64>(text.size()));
    return file.commit();
}

void ParseHttpClient::syncLiveQueryToken()
{
    m_liveQuery->setSessionToken(m_currentUser ? m_currentUser->sessionToken : QString());
}

// The new user becomes current before the store is awaited, so requests made meanwhile already
// carry the new token. The session counts as kept only when the store holds the token and the file
// holds the fields. When either write fails, the other is undone, so a later run never finds a
// file without its token or a token beside a stale file.
QCoro::Task<Json> ParseHttpClient::adoptUser(Json user)
{
    ParseUser adopted = parseUserFromJson(user);
    const Json fields = adopted.fields;
    const QString token = adopted.sessionToken;
    m_currentUser = std::move(adopted);
    m_sessionPersisted = false;
    syncLiveQueryToken();

    const bool stored = co_await m_credentials->write(sessionTokenKey(), token);
    if (!stored) {
        qCWarning(lcParse) << "the credential store cannot keep the session; it lasts for this run only";
        if (const QString path = currentUserFilePath(); !path.isEmpty())
            QFile::remove(path);
    } else if (!writeUserFile(fields)) {
        qCWarning(lcParse) << "cannot write the current user's file; the session lasts for this run only";
        co_await m_credentials->remove(sessionTokenKey());
    } else {
        m_sessionPersisted = true;
    }
    Q_EMIT currentUserChanged();
    co_return fields;
}

// Memory first, then the file, then the store: the user is gone for this run before the store is
// awaited.
QCoro::Task<void> ParseHttpClient::clearSession()
{
    m_currentUser.reset();
    m_sessionPersisted = false;
    syncLiveQueryToken();
    if (const QString path = currentUserFilePath(); !path.isEmpty())
        QFile::remove(path);
    co_await m_credentials->remove(sessionTokenKey());
    Q_EMIT currentUserChanged();
}

QCoro::Task<void> ParseHttpClient::forgetCurrentUser()
{
    co_await clearSession();
}

QCoro::Task<std::optional<ParseUser>> ParseHttpClient::restoreCurrentUser()
{
    // A copy: QCoro 0.8 moves from an lvalue given to co_return.
    if (m_currentUser)
        co_return std::optional<ParseUser>(m_currentUser);

    // Without a data folder or a readable file there is nothing to restore; a token alone is not
    // enough.
    const QString path = currentUserFilePath();
    if (path.isEmpty())
        co_return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        co_return std::nullopt;
    const QByteArray data = file.readAll();
    file.close();
    const Json fields = Json::parse(data.constData(), data.constData() + data.size(), nullptr, false);
    // A file without an objectId counts as unreadable.
    if (!fields.is_object() || jsonString(fields, "objectId").isEmpty()) {
        qCWarning(lcParse) << "the stored user's file is unreadable; ignoring it";
        co_return std::nullopt;
    }

    const std::optional<QString> token = co_await m_credentials->read(sessionTokenKey());
    if (m_currentUser) // someone signed in while the store was read
        co_return std::optional<ParseUser>(m_currentUser);
    // A file whose token is missing from the store is not restored; the file is left in place.
    if (!token || token->isEmpty()) {
        qCInfo(lcParse) << "a stored user without a session token; not restored";
        co_return std::nullopt;
    }
    m_currentUser = parseUserFromJson(fields, *token);
    // A user read back from both places was kept by an earlier run, so it stays marked as
    // persisted.
    m_sessionPersisted = true;
    syncLiveQueryToken();
    Q_EMIT currentUserChanged();
    co_return std::optional<ParseUser>(m_currentUser);
}

QCoro::Task<ParseResponse> ParseHttpClient::signUp(QString username, QString password, QString email,
                                                   Json extraFields)
{
    // extraFields cannot override username, password or email, and an empty email is left out of
    // the body.
    Json body = Json::object();
    body["username"] = username.toStdString();
    body["password"] = password.toStdString();
    if (!email.isEmpty())
        body["email"] = email.toStdString();
    if (extraFields.is_object()) {
        for (const auto &[key, value] : extraFields.items()) {
            if (key != "username" && key != "password" && key != "email")
                body[key] = value;
        }
    }

    ParseResponse response = co_await send("POST", QStringLiteral("/users"), {}, body);
    if (!response.success)
        co_return response;

    // The answer carries the new id, its time and the session; the user is what was sent plus that.
    Json user = Json::object();
    // The user is built from the answer's id and creation time, then the sent fields except the
    // password, then every answer field, which overwrites on a clash. Sending username "u",
    // password "p" and plan "x" and receiving objectId "o", createdAt "c" and sessionToken "s"
    // gives objectId o, createdAt c, username u, plan x and sessionToken s.
    copyKey(response.result, &user, "objectId");
    copyKey(response.result, &user, "createdAt");
    for (const auto &[key, value] : body.items()) {
        if (key != "password")
            user[key] = value;
    }
    for (const auto &[key, value] : response.result.items())
        user[key] = value;

    // In that case no user is adopted, and the caller gets the new user's fields without a token.
    if (jsonString(user, "sessionToken").isEmpty()) {
        // The server signs nobody in until the e-mail is verified.
        user.erase("sessionToken");
        co_return ParseResponse::ok(user, response.statusCode);
    }
    // adoptUser stores the token first, so the re-read carries it. A failed re-read still
    // succeeds, with the merged fields.
    Json fields = co_await adoptUser(user);
    // Fields that the server fills in itself (defaults, triggers) come with a fresh read.
    ParseResponse fresh = co_await fetchCurrentUser();
    if (fresh.success)
        fields = fresh.result;
    else
        qCInfo(lcParse) << "could not re-read the new user:" << fresh.error.message;
    co_return ParseResponse::ok(fields, response.statusCode);
}

QCoro::Task<ParseResponse> ParseHttpClient::login(QString username, QString password)
{
    const Json body = loginBody(username, password);
    ParseResponse response = co_await send("POST", QStringLiteral("/login"), {}, body);
    if (!response.success)
        co_return response;
    // Both a token and an id are required; a successful answer without them is a Format failure
    // and nothing is adopted.
    if (!response.result.is_object() || jsonString(response.result, "sessionToken").isEmpty()
        || jsonString(response.result, "objectId").isEmpty()) {
        co_return failure(ParseError::Kind::Format, ParseError::OtherCause,
                          QStringLiteral("The login answer carries no user"), response.statusCode);
    }
    const Json fields = co_await adoptUser(response.result);
    co_return ParseResponse::ok(fields, response.statusCode);
}

QCoro::Task<ParseResponse> ParseHttpClient::logout()
{
    if (!m_currentUser)
        co_return noUser();
    // The token is remembered so that, after the await, only this same session is cleared.
    const QString token = m_currentUser->sessionToken;
    ParseResponse response = co_await send("POST", QStringLiteral("/logout"), {}, Json::object());
    // Code 209 means the server no longer knows the session, so it is cleared here as well. Any
    // other failure, network failures included, keeps the user signed in.
    const bool sessionGone = response.success
        || (response.error.kind == ParseError::Kind::Server && response.error.code == InvalidSessionToken);
    if (!sessionGone)
        co_return response;
    // Forget the user unless another sign-in replaced it while the request ran.
    if (m_currentUser && m_currentUser->sessionToken == token)
        co_await clearSession();
    co_return ParseResponse::ok(Json::object(), response.statusCode);
}

QCoro::Task<ParseResponse> ParseHttpClient::requestVerificationEmail(QString email)
{
    // Returns send()'s task directly. The e-mail is sent as given, even when empty.
    return send("POST", QStringLiteral("/verificationEmailRequest"), {}, emailBody(email));
}

QCoro::Task<ParseResponse> ParseHttpClient::fetchCurrentUser()
{
    if (!m_currentUser)
        co_return noUser();
    const QString token = m_currentUser->sessionToken;
    ParseResponse response = co_await send("GET", QStringLiteral("/users/me"));
    if (!response.success)
        co_return response;
    if (!response.result.is_object()) {
        co_return failure(ParseError::Kind::Format, ParseError::OtherCause,
                          QStringLiteral("The user answer is not an object"), response.statusCode);
    }
    if (!m_currentUser || m_currentUser->sessionToken != token) // signed out or replaced meanwhile
        co_return noUser();

    // The remembered token is passed in explicitly, so the session survives even though
    // "/users/me" need not return it. The file is rewritten only when this session was kept.
    m_currentUser = parseUserFromJson(response.result, token);
    if (m_sessionPersisted && !writeUserFile(m_currentUser->fields))
        qCWarning(lcParse) << "cannot update the current user's file";
    Q_EMIT currentUserChanged();
    co_return ParseResponse::ok(m_currentUser->fields, response.statusCode);
}

QCoro::Task<ParseResponse> ParseHttpClient::queryAll(QString className, QueryItems query)
{
    // The class name is percent-encoded, so characters such as "/" or "?" stay inside one path
    // segment.
    const QString path = QStringLiteral("/classes/") + QString::fromUtf8(QUrl::toPercentEncoding(className));
    Json rows = Json::array();
    int status = 0;
    // Reads the class m_pageSize rows at a time and stops at the first short page. With a page
    // size of 100 and 250 rows, skip 0 and skip 100 get 100 rows each and skip 200 gets 50, which
    // ends the loop. With exactly 200 rows, a third request returns 0 rows and ends it. A failing
    // page fails the whole query and discards the rows already read.
    for (int skip = 0;; skip += m_pageSize) {
        QueryItems page = query;
        page.emplace_back(QStringLiteral("limit"), QString::number(m_pageSize));
        if (skip > 0)
            page.emplace_back(QStringLiteral("skip"), QString::number(skip));
        ParseResponse response = co_await send("GET", path, page);
        if (!response.success)
            co_return response;
        // The status of the last page read is the one reported.
        status = response.statusCode;
        if (!response.result.is_object() || !response.result.contains("results")
            || !response.result["results"].is_array()) {
            co_return failure(ParseError::Kind::Format, ParseError::OtherCause,
                              QStringLiteral("The query answer carries no results"), status);
        }
        const Json &results = response.result["results"];
        for (const Json &object : results)
            rows.push_back(toRowMap(className, object));
        if (static_cast<int>(results.size()) < m_pageSize)
            break;
    }
    co_return ParseResponse::ok(std::move(rows), status);
}

QCoro::Task<ParseResponse> ParseHttpClient::getAll(QString className)
{
    return queryAll(std::move(className), {});
}

QCoro::Task<ParseResponse> ParseHttpClient::queryEqual(QString className, QString key, Json value)
{
    // Key "owner" with value "u1" gives the query item where={"owner":"u1"}, which send()
    // percent-encodes.
    Json where = Json::object();
    where[key.toStdString()] = std::move(value);
    QueryItems query;
    query.emplace_back(QStringLiteral("where"), QString::fromStdString(where.dump()));
    return queryAll(std::move(className), std::move(query));
}

QCoro::Task<ParseResponse> ParseHttpClient::callFunction(QString name, Json params)
{
    // The function name is encoded the same way as a class name.
    const QString path = QStringLiteral("/functions/") + QString::fromUtf8(QUrl::toPercentEncoding(name));
    // (No conditional expression inside the co_await: g++ 12 destroys its temporary twice.)
    Json payload = Json::object();
    // A params value that is not an object is replaced by an empty object, so the body is always a
    // JSON object.
    if (params.is_object())
        payload = std::move(params);
    ParseResponse response = co_await send("POST", path, {}, std::move(payload));
    if (!response.success)
        co_return response;
    // Only the value under "result" is returned, or null when the answer has none.
    Json result = response.result.is_object() && response.result.contains("result") ? response.result["result"]
                                                                                     : Json();
    co_return ParseResponse::ok(std::move(result), response.statusCode);
}

LiveQueryClient &ParseHttpClient::liveQuery()
{
    // Refreshes the token before handing out the client, so a subscription made now carries the
    // current session.
    syncLiveQueryToken();
    return *m_liveQuery;
}

} // namespace talvora
