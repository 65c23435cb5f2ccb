// A message bubble while its answer streams in: the GUI-thread time per streamed piece of 30 characters while a
// 2,000-line code block grows at the end of an answer, from setting the bubble's text to the frame being shown
// (the basic render loop, so rendering is counted too). Paced at 100 pieces a second and unpaced.

#include "viewbenchmain.h"

#include "markdownblockmodel.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <numeric>

Q_IMPORT_QML_PLUGIN(Talvora_CommonPlugin)
Q_IMPORT_QML_PLUGIN(Talvora_AccountPlugin)
Q_IMPORT_QML_PLUGIN(Talvora_ChatPlugin)

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kPiece = 30;

QString codeLine(int i)
{
    return QStringLiteral("    result += compute(values[%1], \"label\"); // step %1\n").arg(i);
}

QString introduction()
{
    QString text = QStringLiteral("## A long program\n\nHere is the whole program, with `main()` at the end:\n\n");
    return text + QStringLiteral("```cpp\n");
}

// CPU time of the calling thread, in microseconds.
double threadCpuMicroseconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e6 + double(ts.tv_nsec) / 1e3;
}

// The phases of one frame, from the change to the frame being shown.
struct FrameTimes {
    double update = 0; // the change, the blocks' update and layout (up to the scene graph's sync)
    double sync = 0;   // the scene graph taking over the changed items
    double render = 0; // drawing and showing the frame
    // The same phases in CPU time of this thread.
    double updateCpu = 0;
    double syncCpu = 0;
    double renderCpu = 0;
};

// Shows the next frame and waits for it; `started` is when the change began.
FrameTimes showFrame(QQuickWindow &window, Clock::time_point started, double startedCpu = 0)
{
    bool swapped = false;
    Clock::time_point syncBegin, syncEnd, end;
    double cpuSyncBegin = 0, cpuSyncEnd = 0, cpuEnd = 0;
    const QList<QMetaObject::Connection> connections{
        QObject::connect(&window, &QQuickWindow::beforeSynchronizing, [&] {
            syncBegin = Clock::now();
            cpuSyncBegin = threadCpuMicroseconds();
        }),
        QObject::connect(&window, &QQuickWindow::afterSynchronizing, [&] {
            syncEnd = Clock::now();
            cpuSyncEnd = threadCpuMicroseconds();
        }),
        QObject::connect(&window, &QQuickWindow::frameSwapped, [&] {
            end = Clock::now();
            cpuEnd = threadCpuMicroseconds();
            swapped = true;
        }),
    };
    window.update();
    QElapsedTimer timer;
    timer.start();
    while (!swapped && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    for (const auto &connection : connections)
        QObject::disconnect(connection);
    const auto us = [](auto d) { return std::chrono::duration<double, std::micro>(d).count(); };
    return FrameTimes{us(syncBegin - started), us(syncEnd - syncBegin), us(end - syncEnd),
                      cpuSyncBegin - startedCpu, cpuSyncEnd - cpuSyncBegin, cpuEnd - cpuSyncEnd};
}

void BM_BubbleStreamingCodeBlock(benchmark::State &state)
{
    const int intervalMs = int(state.range(0));
    const int lines = int(state.range(1));
    QString stream;
    for (int i = 0; i < lines; ++i)
        stream += codeLine(i);

    for (auto _ : state) {
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQuickWindow window;
        window.resize(1000, 800);
        window.show();
        QQmlComponent component(&engine);
        component.setData(R"(
import QtQuick
import Talvora.Chat
MessageBubble { width: 1000; isAssistant: true; screenWidth: 1000 }
)",
                          QUrl(QStringLiteral("qrc:/qt/qml/Talvora/Chat/bench.qml")));
        auto *bubble = qobject_cast<QQuickItem *>(component.create());
        if (!bubble) {
            state.SkipWithError(qPrintable(component.errorString()));
            return;
        }
        bubble->setParentItem(window.contentItem());
        QString text = introduction();
        bubble->setProperty("content", text);
        showFrame(window, Clock::now());

        std::vector<double> times;
        std::vector<double> updates;
        std::vector<double> cpu;
        std::vector<double> guiCpu; // update and sync: the GUI thread's part with a render thread
        double renderCpu = 0;
        double sync = 0, render = 0;
        const auto started = Clock::now();
        for (qsizetype at = 0; at < stream.size(); at += kPiece) {
            while (Clock::now() < started + std::chrono::milliseconds(intervalMs) * times.size())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            text += QStringView(stream).mid(at, kPiece);
            const auto t0 = Clock::now();
            const double cpu0 = threadCpuMicroseconds();
            bubble->setProperty("content", text);
            // Keep the end of the bubble in the window, as the message list does.
            bubble->setY(qMin(0.0, window.height() - bubble->height()));
            const FrameTimes frame = showFrame(window, t0, cpu0);
            guiCpu.push_back(frame.updateCpu + frame.syncCpu);
            renderCpu += frame.renderCpu;
            times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
            cpu.push_back(threadCpuMicroseconds() - cpu0);
            updates.push_back(frame.update);
            sync += frame.sync;
            render += frame.render;
        }
        const double total = std::accumulate(times.begin(), times.end(), 0.0);
        state.SetIterationTime(total / 1e6);
        std::sort(times.begin(), times.end());
        state.counters["pieces"] = double(times.size());
        state.counters["us_per_piece"] = total / double(times.size());
        state.counters["us_p50"] = times[times.size() / 2];
        state.counters["us_p99"] = times[times.size() * 99 / 100];
        state.counters["us_max"] = times.back();
        state.counters["bubble_height"] = bubble->height();
        std::sort(updates.begin(), updates.end());
        state.counters["us_update_mean"] = std::accumulate(updates.begin(), updates.end(), 0.0) / updates.size();
        state.counters["us_update_p50"] = updates[updates.size() / 2];
        state.counters["us_update_p99"] = updates[updates.size() * 99 / 100];
        std::sort(cpu.begin(), cpu.end());
        state.counters["cpu_us_mean"] = std::accumulate(cpu.begin(), cpu.end(), 0.0) / cpu.size();
        state.counters["cpu_us_p50"] = cpu[cpu.size() / 2];
        state.counters["cpu_us_p99"] = cpu[cpu.size() * 99 / 100];
        std::sort(guiCpu.begin(), guiCpu.end());
        state.counters["gui_cpu_us_mean"] = std::accumulate(guiCpu.begin(), guiCpu.end(), 0.0) / guiCpu.size();
        state.counters["gui_cpu_us_p50"] = guiCpu[guiCpu.size() / 2];
        state.counters["gui_cpu_us_p99"] = guiCpu[guiCpu.size() * 99 / 100];
        state.counters["gui_cpu_us_max"] = guiCpu.back();
        state.counters["render_cpu_us_mean"] = renderCpu / guiCpu.size();
        state.counters["us_sync_mean"] = sync / updates.size();
        state.counters["us_render_mean"] = render / updates.size();
        delete bubble;
    }
}
BENCHMARK(BM_BubbleStreamingCodeBlock)
    ->ArgNames({"interval_ms", "lines"})
    ->Args({10, 2000})
    ->Args({10, 50})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

TALVORA_VIEW_BENCHMARK_MAIN()
