/*
 * Supplies the program's clock and timers through a replaceable TimeSource reached by
 * timeSource(). The real source reads the system clock and runs one-shot Qt timers. The
 * accelerated source divides every wait by a factor and runs its clock that much faster. The
 * manual source moves only when advance() is called, and fires its due timers there in order of
 * due time. setTimeSource swaps the installed source and returns the one it replaced.
 */
#include "time/timesource.h"

#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace talvora {

namespace {

// A function-local static, so the default real source exists on first use whatever the order of
// static initialisation.
std::shared_ptr<TimeSource> &installed()
{
    static std::shared_ptr<TimeSource> source = std::make_shared<RealTimeSource>();
    return source;
}

// A one-shot QTimer that lives until it fires or is cancelled, whether or not anyone keeps the handle (the
// application object owns it meanwhile, so nothing outlives the program).
class QtTimerHandle : public TimerHandle {
public:
    QtTimerHandle(std::chrono::milliseconds duration, std::function<void()> callback)
        : m_timer(new QTimer(QCoreApplication::instance()))
    {
        QTimer *timer = m_timer.data();
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        // Deletion is deferred to the event loop, so the callback still runs while the timer
        // exists, and the handle's QPointer turns null afterwards.
        QObject::connect(timer, &QTimer::timeout, timer, [timer, cb = std::move(callback)] {
            timer->deleteLater();
            cb();
        });
        timer->start(duration);
    }
    void cancel() override
    {
        // Only a running timer is stopped and deleted. A fired timer has already scheduled its own
        // deletion, and a second cancel finds it inactive and does nothing.
        if (m_timer && m_timer->isActive()) {
            m_timer->stop();
            m_timer->deleteLater();
        }
    }
    bool isActive() const override { return m_timer && m_timer->isActive(); }

private:
    QPointer<QTimer> m_timer;
};

std::shared_ptr<TimerHandle> startQtTimer(std::chrono::milliseconds duration, std::function<void()> callback)
{
    return std::make_shared<QtTimerHandle>(duration, std::move(callback));
}

QCoro::Task<void> qtSleep(std::chrono::milliseconds duration)
{
    // The timer lives in the coroutine frame, so it stays alive until the await resumes.
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    timer.start(duration);
    co_await timer;
}

} // namespace

qint64 TimeSource::nowMicrosSinceEpoch() const
{
    return std::chrono::duration_cast<std::chrono::microseconds>(now().time_since_epoch()).count();
}

TimeSource &timeSource() { return *installed(); }

std::shared_ptr<TimeSource> setTimeSource(std::shared_ptr<TimeSource> source)
{
    auto previous = installed();
    // A null source installs a fresh real one, so timeSource() always has an object to
    // dereference.
    installed() = source ? std::move(source) : std::make_shared<RealTimeSource>();
    return previous;
}

QCoro::Task<void> RealTimeSource::sleep(std::chrono::milliseconds duration) { return qtSleep(duration); }

std::shared_ptr<TimerHandle> RealTimeSource::startTimer(std::chrono::milliseconds duration,
                                                        std::function<void()> callback)
{
    return startQtTimer(duration, std::move(callback));
}

std::chrono::system_clock::time_point RealTimeSource::now() const { return std::chrono::system_clock::now(); }

// A factor of zero or below falls back to 1.0, keeping the division in scaled() finite and
// positive.
AcceleratedTimeSource::AcceleratedTimeSource(double factor)
    : m_factor(factor > 0 ? factor : 1.0)
    , m_wallStart(std::chrono::system_clock::now())
    , m_steadyStart(std::chrono::steady_clock::now())
{
}

std::chrono::milliseconds AcceleratedTimeSource::scaled(std::chrono::milliseconds duration) const
{
    // With factor 10, a 1000 ms wait becomes 100 ms. Fractions are cut toward zero, so factor 3
    // gives 333 ms.
    return std::chrono::milliseconds{static_cast<qint64>(static_cast<double>(duration.count()) / m_factor)};
}

QCoro::Task<void> AcceleratedTimeSource::sleep(std::chrono::milliseconds duration)
{
    // The unscaled duration is recorded, not the shortened one actually waited.
    m_requested.push_back(duration);
    return qtSleep(scaled(duration));
}

std::shared_ptr<TimerHandle> AcceleratedTimeSource::startTimer(std::chrono::milliseconds duration,
                                                               std::function<void()> callback)
{
    m_requested.push_back(duration);
    return startQtTimer(scaled(duration), std::move(callback));
}

std::chrono::system_clock::time_point AcceleratedTimeSource::now() const
{
    // Elapsed time comes from the steady clock, so wall-clock jumps do not distort it. With factor
    // 10, 2 s of real time reads as 20 s past the start.
    const auto real = std::chrono::steady_clock::now() - m_steadyStart;
    const auto fast = std::chrono::duration_cast<std::chrono::system_clock::duration>(real * m_factor);
    return m_wallStart + fast;
}

struct ManualTimeSource::Pending : TimerHandle {
    std::chrono::system_clock::time_point due;
    quint64 sequence = 0;
    std::function<void()> callback;
    bool active = true;
    void cancel() override { active = false; }
    bool isActive() const override { return active; }
};

ManualTimeSource::ManualTimeSource(std::chrono::system_clock::time_point start)
    : m_start(start)
    , m_now(start)
{
}

ManualTimeSource::~ManualTimeSource() = default;

std::shared_ptr<TimerHandle> ManualTimeSource::startTimer(std::chrono::milliseconds duration,
                                                          std::function<void()> callback)
{
    auto pending = std::make_shared<Pending>();
    pending->due = m_now + duration;
    // The sequence number breaks ties between timers due at the same instant, so they fire in the
    // order they were started.
    pending->sequence = m_sequence++;
    pending->callback = std::move(callback);
    m_pending.push_back(pending);
    return pending;
}

QCoro::Task<void> ManualTimeSource::sleep(std::chrono::milliseconds duration)
{
    // A real timer that stays pending until the manual clock reaches the due time and restarts it with no interval:
    // the coroutine resumes from the event loop, never inside advance().
    auto timer = std::make_shared<QTimer>();
    timer->setSingleShot(true);
    timer->start(std::chrono::hours(24));
    startTimer(duration, [timer] { timer->start(0); });
    co_await *timer;
}

void ManualTimeSource::advance(std::chrono::milliseconds duration)
{
    const auto target = m_now + duration;
    for (;;) {
        // Cancelled timers are dropped before each pick, so a cancel made inside a callback takes
        // effect before the next timer fires.
        std::erase_if(m_pending, [](const auto &p) { return !p->active; });
        auto next = std::min_element(m_pending.begin(), m_pending.end(), [](const auto &a, const auto &b) {
            return a->due != b->due ? a->due < b->due : a->sequence < b->sequence;
        });
        if (next == m_pending.end() || (*next)->due > target)
            break;
        auto pending = *next;
        m_pending.erase(next);
        // The clock never moves backward, even for a timer whose due time is earlier than now.
        m_now = std::max(m_now, pending->due);
        // Marked inactive before the callback, so isActive() already reads false inside it.
        pending->active = false;
        pending->callback();
        // Let coroutines resumed by the callback run up to their next wait before later timers fire.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    // The clock lands exactly on the target even when no timer was due there. For advance(100 ms)
    // with one timer at +40 ms, that timer fires at +40 and the clock ends at +100.
    m_now = target;
}

int ManualTimeSource::pendingCount() const
{
    // Cancelled timers stay in the list until the next advance() but are not counted here.
    return static_cast<int>(std::count_if(m_pending.begin(), m_pending.end(), [](const auto &p) { return p->active; }));
}

} // namespace talvora
