#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <optional>
#include <utility>

namespace talvora::openai::detail {

// A value set once and awaited by one coroutine (`co_await shot->wait()`). Later sets are ignored. The waiting
// coroutine resumes from the event loop, never inside the call that sets the value, so the setter's caller (a signal
// handler, a timer callback) finishes first. Share it through a shared_ptr between the setter and the awaiting frame.
template <typename T> class OneShot {
public:
    bool isSet() const { return m_value.has_value(); }

    void set(T value)
    {
        if (m_value)
            return;
        m_value.emplace(std::move(value));
        if (auto waiter = std::exchange(m_waiter, nullptr)) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
        }
    }

    // The awaiter only points at the shot: g++ 12 may copy an awaiter, and a copy must not hold state of its own.
    struct Awaiter {
        OneShot *shot;
        bool await_ready() const noexcept { return shot->m_value.has_value(); }
        void await_suspend(std::coroutine_handle<> waiter) const noexcept { shot->m_waiter = waiter; }
        T await_resume() const { return std::move(*shot->m_value); }
    };
    Awaiter wait() { return Awaiter{this}; }

private:
    std::optional<T> m_value;
    std::coroutine_handle<> m_waiter;
};

// `co_await ResumeLater{}` lets the event loop run once before the coroutine goes on.
struct ResumeLater {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter) const
    {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}
};

} // namespace talvora::openai::detail
