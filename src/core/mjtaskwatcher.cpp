#include "mjtaskwatcher.h"

#include "appcoreservice.h"
#include "i18n/apptranslations.h"
#include "locator.h"
#include "time/timesource.h"

#include <QDateTime>

namespace talvora {

Q_LOGGING_CATEGORY(lcDrawing, "talvora.drawing")

namespace {

const QString kTaskClass = QStringLiteral("MidJourneyMsg");
const QString kObjectIdKey = QStringLiteral("objectId");
// What the time limit is when no AppCoreService is registered (its own default).
constexpr int kDefaultTimeoutSeconds = 600;

// A field of the task in its plain text form: a text as is, anything else as JSON writes it (an integer as digits),
// the word null when the field is missing.
QString plainField(const Json &task, const char *key)
{
    if (!task.is_object())
        return QStringLiteral("null");
    const auto it = task.find(key);
    if (it == task.end())
        return QStringLiteral("null");
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>());
    return QString::fromStdString(it->dump());
}

Json objectIdCondition(const QString &objectId)
{
    Json where = Json::object();
    where["objectId"] = objectId.toStdString();
    return where;
}

QString localTimeText()
{
    const auto since = timeSource().now().time_since_epoch();
    const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

} // namespace

MJTaskWatcher::MJTaskWatcher(QString chatKey, QString taskObjectId, TextSink onText, QObject *parent,
                             LiveQueryClient *liveQuery)
    : QObject(parent)
    , m_chatKey(std::move(chatKey))
    , m_taskObjectId(std::move(taskObjectId))
    , m_onText(std::move(onText))
    , m_liveQuery(liveQuery)
{
    startWatching();
}

MJTaskWatcher::~MJTaskWatcher() { end(false); }

QString MJTaskWatcher::referenceText(const QString &chatKey, const Json &task)
{
    const QLatin1Char blank(' ');
    QString text;
    text += translate(QStringLiteral("Prompt:"));
    text += QStringLiteral(" ```");
    text += plainField(task, "prompt");
    text += QStringLiteral("``` \n\n");
    text += translate(QStringLiteral("Process:"));
    text += QLatin1Char('`');
    text += plainField(task, "process");
    text += QStringLiteral("%`  ");
    text += QStringLiteral("![MjImage ");
    text += chatKey + blank + plainField(task, "objectId") + blank + plainField(task, "imgCount") + blank
        + plainField(task, "width") + blank + plainField(task, "height");
    text += QStringLiteral("](");
    text += plainField(task, "image");
    text += QLatin1Char(')');
    return text;
}

void MJTaskWatcher::startWatching()
{
    if (m_ended || m_subscription)
        return;
    if (!m_liveQuery) {
        if (auto *client = ServiceLocator::instance().tryFind<ParseClient>())
            m_liveQuery = &client->liveQuery();
    }
    if (!m_liveQuery) {
        qCWarning(lcDrawing).noquote() << "MJTaskWatcher: no backend client, task not watched: " + m_taskObjectId;
        end(true);
        return;
    }
    m_subscription = m_liveQuery->subscribe(kTaskClass, objectIdCondition(m_taskObjectId));
    // Only "update" events are used; errors are logged by the client and the subscription stays.
    connect(m_subscription.get(), &LiveQuerySubscription::subscribed, this, &MJTaskWatcher::onSubscribed);
    connect(m_subscription.get(), &LiveQuerySubscription::updated, this, &MJTaskWatcher::onTaskUpdate);
}

void MJTaskWatcher::onSubscribed()
{
    if (m_ended)
        return;
    if (m_subscribedOnce) {
        // Subscribed again after a dropped connection: updates sent meanwhile were missed.
        qCInfo(lcDrawing).noquote() << "MJTaskWatcher: subscribed again, reading the task: " + m_taskObjectId;
        readTaskAgain();
        return;
    }
    m_subscribedOnce = true;
    const auto *core = ServiceLocator::instance().tryFind<AppCoreService>();
    const int seconds = core ? core->mjTimeout() : kDefaultTimeoutSeconds;
    QPointer<MJTaskWatcher> self(this);
    m_timeout = timeSource().startTimer(std::chrono::seconds(seconds), [self] {
        if (self)
            self->onTaskTimeout();
    });
    // Updates sent before the subscription was made never arrive: a task that already moved (or finished) would
    // otherwise wait for the time limit. A task still at 0 keeps the waiting text until its first update.
    readTaskAgain(true);
}

void MJTaskWatcher::onTaskUpdate(const Json &task)
{
    if (m_ended)
        return;
    ++m_updateCount;
    qCInfo(lcDrawing).noquote() << "*** UPDATE ***: " + localTimeText() + "\n " + QString::fromStdString(task.dump())
            + " ";
    qCInfo(lcDrawing).noquote() << plainField(task, "process");
    qCInfo(lcDrawing).noquote() << plainField(task, "image");

    if (!m_onText(referenceText(m_chatKey, task))) {
        qCInfo(lcDrawing).noquote() << "MJTaskWatcher: the task's message is gone, watch ended: " + m_taskObjectId;
        end(true);
        return;
    }
    const auto process = task.is_object() ? task.find("process") : task.end();
    if (process != task.end() && process->is_number_integer())
        m_process = process->get<qint64>();
    if (m_process == 100)
        unsubscribe();
}

void MJTaskWatcher::onTaskTimeout()
{
    if (m_ended || m_process == 100)
        return;
    qCInfo(lcDrawing).noquote() << "MJTaskWatcher: time limit reached: " + m_taskObjectId;
    m_onText(translate(QStringLiteral("Task timed out, please try again")));
    unsubscribe();
}

void MJTaskWatcher::unsubscribe() { end(true); }

void MJTaskWatcher::end(bool notify)
{
    if (m_ended)
        return;
    m_ended = true;
    if (m_timeout)
        m_timeout->cancel();
    if (m_subscription) {
        // The subscription object itself is kept until the watcher goes: this may run while it emits.
        m_subscription->disconnect(this);
        if (m_liveQuery)
            m_liveQuery->unsubscribe(m_subscription);
    }
    if (notify)
        Q_EMIT ended();
}

QCoro::Task<void> MJTaskWatcher::readTaskAgain(bool onlyIfProgressed)
{
    auto *client = ServiceLocator::instance().tryFind<ParseClient>();
    if (!client)
        co_return;
    QPointer<MJTaskWatcher> self(this);
    const quint64 seen = m_updateCount;
    const QString className = kTaskClass;
    const QString key = kObjectIdKey;
    const Json value = m_taskObjectId.toStdString();
    const ParseResponse response = co_await client->queryEqual(className, key, value);
    if (!self || m_ended)
        co_return;
    if (!response.success || !response.result.is_array() || response.result.empty()) {
        qCWarning(lcDrawing).noquote() << "MJTaskWatcher: the task could not be read again: "
                + (response.success ? QStringLiteral("not found") : response.error.toString());
        co_return;
    }
    // A live update that arrived meanwhile is at least as new as what was read.
    if (m_updateCount != seen)
        co_return;
    const Json &task = response.result.front();
    if (onlyIfProgressed) {
        const auto process = task.is_object() ? task.find("process") : task.end();
        if (process == task.end() || !process->is_number_integer() || process->get<qint64>() <= 0)
            co_return;
    }
    onTaskUpdate(task);
}

} // namespace talvora
