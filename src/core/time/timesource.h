#pragma once

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

namespace talvora {

// A started one-shot timer; cancel() drops its callback if it has not fired yet.
class TimerHandle {
public:
    virtual ~TimerHandle() = default;
    virtual void cancel() = 0;
    virtual bool isActive() const = 0;
};

// The one source of time of the program: waits, one-shot timers and the wall clock. Production uses real time;
// tests inject a manual or an accelerated source so that long waits take no real time.
class TimeSource {
public:
    virtual ~TimeSource() = default;

    // Resumes the awaiting coroutine after `duration` on the calling (UI) thread.
    virtual QCoro::Task<void> sleep(std::chrono::milliseconds duration) = 0;
    // Calls `callback` once after `duration` on the UI thread unless the handle is cancelled first.
    virtual std::shared_ptr<TimerHandle> startTimer(std::chrono::milliseconds duration,
                                                    std::function<void()> callback) = 0;
    // Wall-clock time.
    virtual std::chrono::system_clock::time_point now() const = 0;

    qint64 nowMicrosSinceEpoch() const;
};

// The installed source; real time unless a test installs another.
TimeSource &timeSource();
// Installs `source` (nullptr restores real time) and returns the previous one.
std::shared_ptr<TimeSource> setTimeSource(std::shared_ptr<TimeSource> source);

// Real time through QTimer.
class RealTimeSource : public TimeSource {
public:
    QCoro::Task<void> sleep(std::chrono::milliseconds duration) override;
    std::shared_ptr<TimerHandle> startTimer(std::chrono::milliseconds duration,
                                            std::function<void()> callback) override;
    std::chrono::system_clock::time_point now() const override;
};

// Real timers divided by a factor: a 600 s wait of a factor 1000 source takes 600 ms. The clock advances at the same
// accelerated pace. Every requested duration is recorded (in unscaled milliseconds) so tests can check the waits.
class AcceleratedTimeSource : public TimeSource {
public:
    explicit AcceleratedTimeSource(double factor);

    QCoro::Task<void> sleep(std::chrono::milliseconds duration) override;
    std::shared_ptr<TimerHandle> startTimer(std::chrono::milliseconds duration,
                                            std::function<void()> callback) override;
    std::chrono::system_clock::time_point now() const override;

    const std::vector<std::chrono::milliseconds> &requestedWaits() const { return m_requested; }
    void clearRequestedWaits() { m_requested.clear(); }

private:
    std::chrono::milliseconds scaled(std::chrono::milliseconds duration) const;

    double m_factor;
    std::chrono::system_clock::time_point m_wallStart;
    std::chrono::steady_clock::time_point m_steadyStart;
    std::vector<std::chrono::milliseconds> m_requested;
};

// Virtual time that moves only when a test calls advance(); due timers and sleeps fire in order of their due time.
class ManualTimeSource : public TimeSource {
public:
    explicit ManualTimeSource(std::chrono::system_clock::time_point start = std::chrono::system_clock::time_point{
                                  std::chrono::seconds{1'700'000'000}});
    ~ManualTimeSource() override;

    QCoro::Task<void> sleep(std::chrono::milliseconds duration) override;
    std::shared_ptr<TimerHandle> startTimer(std::chrono::milliseconds duration,
                                            std::function<void()> callback) override;
    std::chrono::system_clock::time_point now() const override { return m_now; }

    // Moves time forward by `duration`, firing every timer that falls due on the way (each at its own time).
    void advance(std::chrono::milliseconds duration);
    // Number of timers and sleeps waiting.
    int pendingCount() const;
    // Total time advanced so far.
    std::chrono::milliseconds elapsed() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(m_now - m_start);
    }

private:
    struct Pending;
    std::chrono::system_clock::time_point m_start;
    std::chrono::system_clock::time_point m_now;
    std::vector<std::shared_ptr<Pending>> m_pending;
    quint64 m_sequence = 0;
};

} // namespace talvora
