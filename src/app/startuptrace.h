#pragma once

#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>

namespace talvora {

// The item with this object name in the scene below `item` that is drawn (visible, and neither it nor an item above
// it wholly transparent), or null.
inline const QQuickItem *findVisibleItem(const QQuickItem *item, const QString &name)
{
    if (!item || !item->isVisible() || item->opacity() <= 0.0)
        return nullptr;
    if (item->objectName() == name)
        return item;
    for (const QQuickItem *child : item->childItems()) {
        if (const QQuickItem *found = findVisibleItem(child, name))
            return found;
    }
    return nullptr;
}

// For the start-up benchmark, with the environment variable TALVORA_STARTUP_TRACE set: prints on stdout the
// steady-clock time in nanoseconds of the window's first frame ("first-frame N") and of the first frame that draws
// an item with one of `readyNames` as its object name ("ready N"). Without the variable it does nothing.
inline void traceStartup(QQuickWindow *window, const QStringList &readyNames)
{
    if (!window || !qEnvironmentVariableIsSet("TALVORA_STARTUP_TRACE"))
        return;
    struct State {
        std::atomic<bool> firstShown{false};
        std::atomic<bool> readyInFrame{false};
        std::atomic<bool> readyShown{false};
    };
    auto state = std::make_shared<State>();
    auto stamp = [](const char *what) {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        std::printf("%s %lld\n", what,
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
        std::fflush(stdout);
    };
    // Both on the thread that renders, in frame order; the scene is synchronised (the GUI thread waits) when the
    // first one runs, so the items it finds are those of the frame that follows.
    QObject::connect(
        window, &QQuickWindow::beforeSynchronizing, window,
        [window, state, readyNames] {
            if (state->readyInFrame)
                return;
            for (const QString &name : readyNames) {
                if (findVisibleItem(window->contentItem(), name)) {
                    state->readyInFrame = true;
                    return;
                }
            }
        },
        Qt::DirectConnection);
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [state, stamp] {
            if (!state->firstShown.exchange(true))
                stamp("first-frame");
            if (state->readyInFrame && !state->readyShown.exchange(true))
                stamp("ready");
        },
        Qt::DirectConnection);
}

} // namespace talvora
