#pragma once

#include "backend/parseresponse.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

namespace talvora {

class DrawingConversation;
class MJTaskWatcher;

// Starts drawing tasks on the backend for drawing windows and follows each accepted task with an MJTaskWatcher that
// rewrites the window's reply message. Registered per sign-in; removing it at sign-out ends every watch.
//
// The operations start network work and return; callers do not await them. They write into the window only while it
// exists (DrawingConversation::conversationLifetime), and only into the reply message they added.
class MJApiService : public QObject {
    Q_OBJECT
public:
    explicit MJApiService(QObject *parent = nullptr);
    ~MJApiService() override;

    // Asks the backend ("sendDcMsg", with retries) to draw the window's last message. An empty last message sends
    // nothing.
    QCoro::Task<void> sendDcMsg(DrawingConversation &conversation);
    // Asks the backend once ("sendDcMsgForOne") to upscale ("u") or vary ("v") picture `imgNumber` (1-4) of a task.
    QCoro::Task<void> imageOpt(QString msgObjectId, QString messageType, int imgNumber,
                               DrawingConversation &conversation);

    // The watchers still following their tasks.
    QList<MJTaskWatcher *> watchers() const;

Q_SIGNALS:
    // A task was accepted and its watcher started.
    void watcherStarted(talvora::MJTaskWatcher *watcher);

private:
    // The shared end of both requests: the placeholder, its waiting text and the watcher, or the failure mark.
    void handleResponse(DrawingConversation &conversation, const ParseResponse &response, const QString &waitingText);
    void startWatcher(DrawingConversation &conversation, quint64 messageId, const QString &taskObjectId);
};

} // namespace talvora
