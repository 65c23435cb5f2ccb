#include "memoryrelease.h"

#include "time/timesource.h"

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickWindow>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace talvora {

namespace {

std::function<void()> &heapTrimmer()
{
    static std::function<void()> trimmer;
    return trimmer;
}

void trimHeap()
{
    if (heapTrimmer()) {
        heapTrimmer()();
        return;
    }
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace

void MemoryRelease::setHeapTrimmer(std::function<void()> trimmer) { heapTrimmer() = std::move(trimmer); }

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
    // The allocator keeps freed memory in its arenas (one per thread that allocates, the render thread's among
    // them); hand the free pages back. The next frame makes again what the screens on show need, and what it frees
    // on the way stays in the arenas: once that frame is drawn, those pages go back too.
    trimHeap();
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (auto *quick = qobject_cast<QQuickWindow *>(window)) {
            connect(quick, &QQuickWindow::frameSwapped, this, &trimHeap,
                    Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
        }
    }
    ++m_releases;
    Q_EMIT released();
}

} // namespace talvora
