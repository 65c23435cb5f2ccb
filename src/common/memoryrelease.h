#pragma once

#include <QObject>
#include <QPointer>
#include <QtQml/qqml.h>

#include <chrono>
#include <functional>
#include <memory>

class QQmlEngine;
class QJSEngine;
class QQuickWindow;

namespace talvora {

class TimerHandle;

// Lets go of what the screens shown before no longer need, once the screens have settled after a change (a sign-in,
// a chat window opened or closed, a page pushed or popped). Until then the program keeps what every screen it showed
// made: the scene graph's pipelines and shader programs (kept for each material and state ever drawn; with a software
// OpenGL renderer several hundred KB each), compiled components no view uses any more, JavaScript garbage, and the
// free heap memory the allocator holds on to instead of giving it back. What the screens on show need is made again
// for their next frame.
//
// screensChanged() (re)starts a wait of settleDelay on the program's time source. When it ends, the release waits
// on while the screens are animating (an animation, a streamed answer: busyFrames or more frames within a quietTime)
// so that it never holds up smooth drawing; a few frames (a blinking cursor) do not count.
class MemoryRelease : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // How often the memory was let go (for tests).
    Q_PROPERTY(int releases READ releases NOTIFY released)

public:
    static constexpr std::chrono::milliseconds settleDelay{1500};
    static constexpr std::chrono::milliseconds quietTime{500};
    static constexpr int busyFrames = 5;

    explicit MemoryRelease(QQmlEngine *engine, QObject *parent = nullptr);
    ~MemoryRelease() override;
    static MemoryRelease *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);

    int releases() const { return m_releases; }

    // The screens changed: let go of what they no longer need once they have settled.
    Q_INVOKABLE void screensChanged();
    // Lets go at once (the pending release, if any, is dropped).
    Q_INVOKABLE void releaseNow();

    // Replaces what hands the allocator's free pages back to the system (malloc_trim where there is one), for tests;
    // an empty function restores it.
    static void setHeapTrimmer(std::function<void()> trimmer);

Q_SIGNALS:
    void released();

private:
    void arm(std::chrono::milliseconds wait);
    void countFrame() { ++m_frames; }
    void check();
    void watchWindows();

    QPointer<QQmlEngine> m_engine;
    std::shared_ptr<TimerHandle> m_timer;
    // Frames prepared since the wait was armed.
    int m_frames = 0;
    int m_releases = 0;
};

} // namespace talvora
