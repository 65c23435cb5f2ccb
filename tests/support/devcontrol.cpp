/*
 * Sends JSON requests to the dev backend's control routes and blocks the caller until the reply
 * arrives. A single coroutine does the network work, and the public helpers wrap it with
 * QCoro::waitFor. The base URL and master key come from the environment readers in testenv. A
 * failed request is logged and comes back as null JSON, so callers check is_null(). The file also
 * derives the backend's own address from the server URL and finds a loopback port with no
 * listener.
 */
#include "support/devcontrol.h"
#include "support/testenv.h"

#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroTask>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpServer>

namespace talvora::test {

namespace {

QCoro::Task<nlohmann::ordered_json> call(QString method, QString path, nlohmann::ordered_json body)
{
    // The manager is a local of the coroutine frame, so it stays alive across the co_await until
    // the reply has finished.
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(devControlUrl() + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("X-Parse-Master-Key", devMasterKey().toUtf8());
    request.setTransferTimeout(15000);
    const QByteArray payload = QByteArray::fromStdString(body.dump());
    // GET is sent without a body; any other verb sends the dumped body, which is "{}" when the
    // caller uses the header's default.
    QNetworkReply *reply = method == QLatin1String("GET") ? manager.get(request)
                                                           : manager.sendCustomRequest(request, method.toUtf8(), payload);
    co_await reply;
    reply->deleteLater();
    const QByteArray data = reply->readAll();
    if (reply->error() != QNetworkReply::NoError) {
        qWarning("dev control %s %s failed: %s %s", qPrintable(method), qPrintable(path),
                 qPrintable(reply->errorString()), data.constData());
        co_return nlohmann::ordered_json();
    }
    // With exceptions turned off, a body that is not valid JSON yields a discarded value instead
    // of throwing.
    co_return nlohmann::ordered_json::parse(data.toStdString(), nullptr, false);
}

} // namespace

nlohmann::ordered_json devControl(const QString &method, const QString &path, const nlohmann::ordered_json &body)
{
    return QCoro::waitFor(call(method, path, body));
}

// Counts as success when the call returned any non-null JSON; a failed request gives null.
bool resetDevKnobs() { return !devControl(QStringLiteral("POST"), QStringLiteral("/reset")).is_null(); }

QString devBackendBase()
{
    QString base = qEnvironmentVariable("TALVORA_SERVER_URL");
    if (base.endsWith(QLatin1String("/parse")))
        base.chop(6);
    return base;
}

QStringList devImageRequests()
{
    QStringList paths;
    const auto answer = devControl(QStringLiteral("GET"), QStringLiteral("/images/requests"));
    // An entry without a "path" field adds an empty string rather than being skipped.
    if (answer.is_object() && answer.contains("requests")) {
        for (const auto &request : answer["requests"])
            paths.append(QString::fromStdString(request.value("path", std::string())));
    }
    return paths;
}

quint16 closedLoopbackPort()
{
    QTcpServer server;
    // Port 0 lets the system pick a free port; closing the server right away leaves that port with
    // no listener.
    server.listen(QHostAddress::LocalHost, 0);
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

} // namespace talvora::test
