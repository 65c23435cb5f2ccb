#pragma once

#include "backend/parseclient.h"

#include <QCoro/QCoroTask>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

namespace talvora {

Q_DECLARE_LOGGING_CATEGORY(lcDrawing)

class TimerHandle;

// Follows one drawing task object (class "MidJourneyMsg") through the live query and writes each state of it into the
// window's reply message as a drawing-image reference, until the task reaches 100 or the time limit passes.
//
// The watch goes through: subscribing, watching, ended. The time limit (AppCoreService::mjTimeout seconds, through
// the time source) counts from the moment the server acknowledges the subscription. It ends at progress 100, at the
// time limit, when the message it writes to is gone (onText yields false), or when unsubscribe() is called; it then
// emits ended() once and takes no further event. After a dropped connection the live-query client subscribes again;
// the watcher then reads the task object once, so that a state reached while the connection was down is not lost.
class MJTaskWatcher : public QObject {
    Q_OBJECT
public:
    // Called with each new text for the task's message. Yields false when the text could not be written because the
    // message is gone; the watch then ends.
    using TextSink = std::function<bool(const QString &text)>;

    // Starts watching at once. `liveQuery` is the backend client's live query unless a test gives another.
    MJTaskWatcher(QString chatKey, QString taskObjectId, TextSink onText, QObject *parent = nullptr,
                  LiveQueryClient *liveQuery = nullptr);
    ~MJTaskWatcher() override;

    const QString &chatKey() const { return m_chatKey; }
    const QString &taskObjectId() const { return m_taskObjectId; }
    // The last integer progress read from an update; 0 at the start.
    qint64 process() const { return m_process; }
    // The server acknowledged the subscription (at least once).
    bool isSubscribed() const { return m_subscribedOnce; }
    bool isEnded() const { return m_ended; }

    // Subscribes to the task object; the time limit is armed once the subscription is made.
    void startWatching();
    // Writes the reference of `task` and ends the watch when its "process" is 100.
    void onTaskUpdate(const Json &task);
    // The time limit passed: unless the task reached 100, the message becomes the timed-out text.
    void onTaskTimeout();
    // Ends the watch: the live-query subscription and the time limit. Does nothing once ended.
    void unsubscribe();

    // The drawing-image reference of a task object: the prompt, the progress and a markdown image whose alt text is
    // "MjImage" followed by the chat key, the task's "objectId", "imgCount", "width" and "height".
    static QString referenceText(const QString &chatKey, const Json &task);

Q_SIGNALS:
    // Once, when the watch ends for whatever reason (not from the destructor).
    void ended();

private:
    void onSubscribed();
    void end(bool notify);
    // Reads the task once over REST; `onlyIfProgressed` skips a task that has not moved past 0 yet.
    QCoro::Task<void> readTaskAgain(bool onlyIfProgressed = false);

    QString m_chatKey;
    QString m_taskObjectId;
    TextSink m_onText;
    std::shared_ptr<LiveQuerySubscription> m_subscription;
    QPointer<LiveQueryClient> m_liveQuery;
    qint64 m_process = 0;

    std::shared_ptr<TimerHandle> m_timeout;
    bool m_subscribedOnce = false;
    bool m_ended = false;
    quint64 m_updateCount = 0; // updates handled so far; a re-read that raced with a newer update is dropped
};

} // namespace talvora
