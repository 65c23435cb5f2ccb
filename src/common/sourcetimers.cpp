/*
 * Runs timers on the program's time source for views. OneShotTimers keeps one handle per started
 * timer, emits fired() as each ends, and cancels what remains on cancelAll() or destruction.
 * ProgressAnimator records a start value and start time, derives the time left from the source's
 * clock, and keeps one tick timer at a time. Each tick either sets an intermediate value and
 * schedules the next, or lands on the target and emits completed() or dismissed(). Callbacks hold
 * a QPointer, so a timer that outlives its object does nothing.
 */
#include "sourcetimers.h"

#include "time/timesource.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

namespace talvora {

OneShotTimers::OneShotTimers(QObject *parent)
    : QObject(parent)
{
}

OneShotTimers::~OneShotTimers()
{
    for (const auto &handle : m_handles)
        handle->cancel();
}

void OneShotTimers::start(int milliseconds)
{
    QPointer<OneShotTimers> self(this);
    // Negative delays are clamped to zero. The handle is kept so that pending() counts it and
    // cancelAll() can reach it.
    m_handles.push_back(timeSource().startTimer(std::chrono::milliseconds(std::max(0, milliseconds)), [self] {
        if (!self)
            return;
        // Handles are pruned before fired() is emitted, so a handler that starts a new timer
        // appends to the pruned list.
        self->prune();
        Q_EMIT self->fired();
    }));
    Q_EMIT pendingChanged();
}

void OneShotTimers::cancelAll()
{
    for (const auto &handle : m_handles)
        handle->cancel();
    m_handles.clear();
    Q_EMIT pendingChanged();
}

void OneShotTimers::prune()
{
    // The handle of the timer that is firing may still report itself active: drop the finished ones after it.
    std::erase_if(m_handles, [](const std::shared_ptr<TimerHandle> &h) { return !h->isActive(); });
    Q_EMIT pendingChanged();
}

ProgressAnimator::ProgressAnimator(QObject *parent)
    : QObject(parent)
{
}

ProgressAnimator::~ProgressAnimator()
{
    if (m_tick)
        m_tick->cancel();
}

void ProgressAnimator::setDuration(int milliseconds)
{
    // Durations below 1 ms become 1, which keeps the divisions by m_duration in runTo() and tick()
    // away from zero.
    milliseconds = std::max(1, milliseconds);
    if (m_duration == milliseconds)
        return;
    m_duration = milliseconds;
    Q_EMIT durationChanged();
}

void ProgressAnimator::forward() { runTo(1); }

void ProgressAnimator::reverse() { runTo(-1); }

void ProgressAnimator::stop()
{
    if (m_tick)
        m_tick->cancel();
    m_tick.reset();
    setDirection(0);
}

void ProgressAnimator::runTo(int direction)
{
    // A slide under way goes on from where it stands now, not from its last tick.
    if (m_direction != 0)
        setValue(std::clamp((m_direction > 0 ? 1.0 : 0.0) - m_direction * remainingMs() / m_duration, 0.0, 1.0));
    if (m_tick)
        m_tick->cancel();
    m_tick.reset();
    const qreal target = direction > 0 ? 1.0 : 0.0;
    // Already at the target, no timer starts, but the end signal is still emitted for callers that
    // wait on it.
    if (m_value == target) {
        setDirection(0);
        Q_EMIT(direction > 0 ? completed() : dismissed());
        return;
    }
    m_startValue = m_value;
    m_startTime = timeSource().now();
    setDirection(direction);
    scheduleTick();
}

double ProgressAnimator::remainingMs() const
{
    const qreal target = m_direction > 0 ? 1.0 : 0.0;
    // Run time scales with the distance to cover: reversing from 0.25 with a 200 ms duration takes
    // 0.25 × 200 = 50 ms, so speed stays the same.
    const double total = std::abs(target - m_startValue) * m_duration;
    const double elapsed = std::chrono::duration<double, std::milli>(timeSource().now() - m_startTime).count();
    return total - elapsed;
}

void ProgressAnimator::scheduleTick()
{
    using namespace std::chrono;
    // Waits for the time left, rounded up, within 1 ms and tickInterval. With 40 ms left the next
    // tick comes in 16 ms; with 3.2 ms left it comes in 4 ms.
    const auto wait = std::clamp(milliseconds(static_cast<qint64>(std::ceil(remainingMs()))), milliseconds(1),
                                 tickInterval);
    QPointer<ProgressAnimator> self(this);
    m_tick = timeSource().startTimer(wait, [self] {
        if (self)
            self->tick();
    });
}

void ProgressAnimator::tick()
{
    const qreal target = m_direction > 0 ? 1.0 : 0.0;
    const double remaining = remainingMs();
    // Within half a millisecond of the end the value snaps onto the target. The direction is saved
    // first because setDirection(0) clears it before the signal is chosen.
    if (remaining <= 0.5) {
        m_tick.reset();
        setValue(target);
        const int direction = m_direction;
        setDirection(0);
        Q_EMIT(direction > 0 ? completed() : dismissed());
        return;
    }
    // Running forward with a 200 ms duration and 150 ms left gives 1 − 150/200 = 0.25.
    setValue(target - (m_direction > 0 ? 1.0 : -1.0) * remaining / m_duration);
    scheduleTick();
}

void ProgressAnimator::setValue(qreal value)
{
    if (m_value == value)
        return;
    m_value = value;
    Q_EMIT valueChanged();
}

void ProgressAnimator::setDirection(int direction)
{
    if (m_direction == direction)
        return;
    m_direction = direction;
    Q_EMIT runningChanged();
}

} // namespace talvora
