#pragma once

#include "openai/oneshot_p.h"

#include <QCoro/QCoroTask>
#include <QThreadPool>

#include <memory>
#include <type_traits>

namespace talvora {

// Runs `job` on Qt's global thread pool and resumes the awaiting coroutine with its result on the event loop of the
// application's thread. `job` owns everything it touches (copies, never the caller's objects).
template <typename Job> QCoro::Task<std::invoke_result_t<Job>> runOffThread(Job job)
{
    using Result = std::invoke_result_t<Job>;
    auto shot = std::make_shared<openai::detail::OneShot<Result>>();
    QThreadPool::globalInstance()->start([shot, job = std::move(job)]() mutable {
        Result result = job();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [shot, result = std::move(result)]() mutable { shot->set(std::move(result)); },
            Qt::QueuedConnection);
    });
    co_return co_await shot->wait();
}

} // namespace talvora
