#include "memoryrelease.h"

#include "time/timesource.h"

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickWindow>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace talvora {

MemoryRelease::MemoryRelease(QQmlEngine *engine, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
{
}

MemoryRelease::~MemoryRelease()
{
    if (m_timer)
        m_timer->cancel();
}

MemoryRelease *MemoryRelease::create(QQmlEngine *qmlEngine, QJSEngine *) { return new MemoryRelease(qmlEngine); }

void MemoryRelease::screensChanged()
{
    watchWindows();
    arm(settleDelay);
}

void MemoryRelease::arm(std::chrono::milliseconds wait)
{
    if (m_timer)
        m_timer->cancel();
    m_frames = 0;
    QPointer<MemoryRelease> self(this);
    m_timer = timeSource().startTimer(wait, [self] {
        if (self)
            self->check();
    });
}

void MemoryRelease::check()
{
    if (m_frames >= busyFrames) {
        arm(quietTime);
        return;
    }
    releaseNow();
}

// Counts the frames the program's windows prepare, to tell a quiet moment.
void MemoryRelease::watchWindows()
{
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (auto *quick = qobject_cast<QQuickWindow *>(window)) {
            connect(quick, &QQuickWindow::afterAnimating, this, &MemoryRelease::countFrame, Qt::UniqueConnection);
        }
    }
}

void MemoryRelease::releaseNow()
{
    if (m_timer)
        m_timer->cancel();
    m_timer.reset();
    // Pipelines, shader programs and unused image data of the scene graph (each window waits for its render thread).
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (auto *quick = qobject_cast<QQuickWindow *>(window))
            quick->releaseResources();
    }
    if (m_engine) {
        m_engine->trimComponentCache();
        m_engine->collectGarbage();
    }
#if defined(__GLIBC__)
    // The allocator keeps freed memory in its arenas (one per thread that allocates, the render thread's among
    // them); hand the free pages back.
    malloc_trim(0);
#endif
    ++m_releases;
    Q_EMIT released();
}

} // namespace talvora
