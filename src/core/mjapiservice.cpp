/*
 * Sends a drawing conversation's requests to the backend's cloud functions and turns each reply
 * into an assistant placeholder message with an MJTaskWatcher that writes the task's progress into
 * it. sendDcMsg sends the last message's text through the retrying request path, while imageOpt
 * makes a single call for one picture's upscale or variation. After the wait, both check that the
 * service and the conversation's window still exist before handleResponse runs. Watchers are
 * children of the service and delete themselves once they end.
 */
#include "mjapiservice.h"

#include "backend/parseclient.h"
#include "backend/retry.h"
#include "chat/drawingconversation.h"
#include "i18n/apptranslations.h"
#include "locator.h"
#include "mjtaskwatcher.h"

#include <QPointer>

namespace talvora {

namespace {

Json promptParams(const QString &prompt)
{
    Json params = Json::object();
    params["prompt"] = prompt.toStdString();
    return params;
}

// For example ("abc", "u", 2) gives {"msgObjectId":"abc","messageType":"u","imgNumber":2}.
Json imageOptParams(const QString &msgObjectId, const QString &messageType, int imgNumber)
{
    Json params = Json::object();
    params["msgObjectId"] = msgObjectId.toStdString();
    params["messageType"] = messageType.toStdString();
    params["imgNumber"] = imgNumber;
    return params;
}

QString dump(const Json &value) { return QString::fromStdString(value.dump()); }

// The window is still there to take the result.
bool windowAlive(const QPointer<QObject> &lifetime, bool tracked) { return !tracked || lifetime; }

} // namespace

MJApiService::MJApiService(QObject *parent)
    : QObject(parent)
{
}

// The watchers are children: they end their subscriptions as they go.
MJApiService::~MJApiService() = default;

// An ended watcher can still be a child until its deleteLater runs, so it is filtered out here.
QList<MJTaskWatcher *> MJApiService::watchers() const
{
    QList<MJTaskWatcher *> active;
    for (MJTaskWatcher *watcher : findChildren<MJTaskWatcher *>(Qt::FindDirectChildrenOnly)) {
        if (!watcher->isEnded())
            active.append(watcher);
    }
    return active;
}

QCoro::Task<void> MJApiService::sendDcMsg(DrawingConversation &conversation)
{
    const QString prompt = conversation.lastMessageContent();
    // An empty prompt sends nothing and adds no placeholder.
    if (prompt.isEmpty())
        co_return;
    const Json params = promptParams(prompt);
    qCInfo(lcDrawing).noquote() << "MJSingleAIController: " + dump(params);

    QPointer<MJApiService> self(this);
    QPointer<QObject> lifetime(conversation.conversationLifetime());
    // Records whether a lifetime object existed at the start, so a null pointer later means the
    // window was destroyed rather than never tracked.
    const bool tracked = lifetime;
    auto *client = ServiceLocator::instance().tryFind<ParseClient>();
    ParseResponse response;
    if (client) {
        // Captures the parameters by value, so every retry can issue the same call again.
        ParseRequestStarter start = [params](ParseClient &target) {
            return target.callFunction(QStringLiteral("sendDcMsg"), params);
        };
        const QString requestName = QStringLiteral("sendDcMsg");
        // Ends with this service: a drawing asked for before a sign-out is not sent again for the next user.
        response = co_await retryParseRequest(*client, *this, start, requestName);
    } else {
        // Without a client the response carries this message and goes through handleResponse like
        // any other reply.
        response.error.message = QStringLiteral("no backend client");
    }
    // The service may have been removed during the wait (for example at sign-out), so this must
    // not be touched before self is checked.
    if (!self || !windowAlive(lifetime, tracked)) {
        qCInfo(lcDrawing) << "sendDcMsg: the window or the session is gone, answer dropped";
        co_return;
    }
    handleResponse(conversation, response, translate(QStringLiteral("Got message. Please wait... 😄")));
}

QCoro::Task<void> MJApiService::imageOpt(QString msgObjectId, QString messageType, int imgNumber,
                                         DrawingConversation &conversation)
{
    qCInfo(lcDrawing).noquote() << "MJSingleAIController imageOpt: " + msgObjectId + " " + messageType + " "
            + QString::number(imgNumber);
    const Json params = imageOptParams(msgObjectId, messageType, imgNumber);

    QPointer<MJApiService> self(this);
    QPointer<QObject> lifetime(conversation.conversationLifetime());
    const bool tracked = lifetime;
    auto *client = ServiceLocator::instance().tryFind<ParseClient>();
    ParseResponse response;
    if (client) {
        const QString name = QStringLiteral("sendDcMsgForOne");
        // One call with no retry, unlike sendDcMsg.
        response = co_await client->callFunction(name, params);
    } else {
        response.error.message = QStringLiteral("no backend client");
    }
    if (!self || !windowAlive(lifetime, tracked)) {
        qCInfo(lcDrawing) << "imageOpt: the window or the session is gone, answer dropped";
        co_return;
    }
    // "u" selects the upsample text; any other type gets the variation text.
    const QString waiting = messageType == QLatin1String("u")
        ? translate(QStringLiteral("Picture Upsample, Please waitting..."))
        : translate(QStringLiteral("Picture Variation, Please waitting..."));
    handleResponse(conversation, response, waiting);
}

void MJApiService::handleResponse(DrawingConversation &conversation, const ParseResponse &response,
                                  const QString &waitingText)
{
    if (!response.success) {
        qCWarning(lcDrawing).noquote() << response.error.toString();
        // A cloud-code error shows the server's own message; any other error shows the generic
        // network text on the last message, and no placeholder is added.
        const QString errorText = response.error.code == ParseError::CloudCodeError
            ? response.error.message
            : translate(QStringLiteral("Network Error."));
        conversation.markLastMessageFailed(errorText);
        return;
    }
    // A result that is not an object is only logged: no placeholder is added and the last message
    // is left as it is.
    if (!response.result.is_object()) {
        qCWarning(lcDrawing).noquote() << "drawing request: the result is not a map: " + dump(response.result);
        return;
    }
    // The placeholder is added before the task id is checked, so a result without msgObjectId
    // leaves the waiting text in place with no watcher.
    const quint64 messageId = conversation.addAssistantPlaceholder();
    conversation.setAssistantMessage(messageId, waitingText);
    const auto id = response.result.find("msgObjectId");
    if (id == response.result.end() || !id->is_string() || id->get<std::string>().empty()) {
        qCWarning(lcDrawing).noquote() << "drawing request: no task in the result: " + dump(response.result);
        return;
    }
    const QString taskObjectId = QString::fromStdString(id->get<std::string>());
    startWatcher(conversation, messageId, taskObjectId);
    qCInfo(lcDrawing).noquote() << dump(response.result) + "  msgObjectId: " + taskObjectId;
}

void MJApiService::startWatcher(DrawingConversation &conversation, quint64 messageId, const QString &taskObjectId)
{
    QPointer<QObject> lifetime(conversation.conversationLifetime());
    const bool tracked = lifetime;
    DrawingConversation *target = &conversation;
    // Writes by the placeholder's identity: once that message is gone (archived, window closed) nothing is written.
    auto onText = [lifetime, tracked, target, messageId](const QString &text) {
        return windowAlive(lifetime, tracked) && target->setAssistantMessage(messageId, text);
    };
    auto *watcher = new MJTaskWatcher(conversation.configUniqueKey(), taskObjectId, std::move(onText), this);
    connect(watcher, &MJTaskWatcher::ended, watcher, &QObject::deleteLater);
    // When the window is destroyed, the watcher ends its subscription instead of waiting for the
    // task.
    if (tracked)
        connect(lifetime, &QObject::destroyed, watcher, &MJTaskWatcher::unsubscribe);
    // The watcher can already have ended during construction; it is then deleted and
    // watcherStarted is not emitted.
    if (watcher->isEnded()) {
        watcher->deleteLater();
        return;
    }
    Q_EMIT watcherStarted(watcher);
}

} // namespace talvora
