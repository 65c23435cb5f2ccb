#pragma once

#include <QObject>
#include <QtQml/qqml.h>

#include <chrono>
#include <memory>
#include <vector>

namespace talvora {

class TimerHandle;

// One-shot timers on the program's time source, for views: every start() runs a timer of its own, and each one that
// ends emits fired(). Timers still running when the object goes away end silently. Tests run them on manual or
// accelerated time.
class OneShotTimers : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int pending READ pending NOTIFY pendingChanged)

public:
    explicit OneShotTimers(QObject *parent = nullptr);
    ~OneShotTimers() override;

    int pending() const { return static_cast<int>(m_handles.size()); }

    Q_INVOKABLE void start(int milliseconds);
    Q_INVOKABLE void cancelAll();

Q_SIGNALS:
    void fired();
    void pendingChanged();

private:
    void prune();

    std::vector<std::shared_ptr<TimerHandle>> m_handles;
};

// A value that runs between 0 and 1 over `duration` on the program's time source, forward or back, linearly, from
// wherever it stands. Reaching 1 emits completed(), reaching 0 dismissed(). Ticks about every 16 ms of the source's
// time (the last tick lands on the end exactly).
class ProgressAnimator : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal value READ value NOTIFY valueChanged)
    Q_PROPERTY(int duration READ duration WRITE setDuration NOTIFY durationChanged)
    // 1 while running forward, -1 while running back, 0 while standing.
    Q_PROPERTY(int running READ running NOTIFY runningChanged)

public:
    static constexpr std::chrono::milliseconds tickInterval{16};

    explicit ProgressAnimator(QObject *parent = nullptr);
    ~ProgressAnimator() override;

    qreal value() const { return m_value; }
    int duration() const { return m_duration; }
    void setDuration(int milliseconds);
    int running() const { return m_direction; }

    Q_INVOKABLE void forward();
    Q_INVOKABLE void reverse();
    // Stops where it stands; nothing more happens until forward() or reverse().
    Q_INVOKABLE void stop();

Q_SIGNALS:
    void valueChanged();
    void durationChanged();
    void runningChanged();
    void completed();
    void dismissed();

private:
    void runTo(int direction);
    double remainingMs() const;
    void scheduleTick();
    void tick();
    void setValue(qreal value);
    void setDirection(int direction);

    qreal m_value = 0.0;
    int m_duration = 200;
    int m_direction = 0;
    qreal m_startValue = 0.0;
    std::chrono::system_clock::time_point m_startTime;
    std::shared_ptr<TimerHandle> m_tick;
};

} // namespace talvora
