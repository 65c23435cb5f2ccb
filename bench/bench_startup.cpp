// Start-up of the real program (the talvora executable, against the running dev backend: source its backend.env)
// beside an empty Quick Controls Material window built and started the same way, launched in turns in the same run:
// time from launch to the first frame and to ready (the first frame that draws the login page's content), p50 and
// p99 over the launches. Needs a display (run it under xvfb-run as the tests are).
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include "benchmain.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Launch {
    double firstFrameMs = -1;
    double readyMs = -1;
};

// Starts `program` with the trace on and reads its first frame (and, with `untilReady`, its ready frame); the
// process is killed afterwards. Times count from just before the start.
std::optional<Launch> launch(const QString &program, const QProcessEnvironment &env, bool untilReady)
{
    QProcess process;
    process.setProgram(program);
    process.setProcessEnvironment(env);
    process.setStandardErrorFile(QProcess::nullDevice());
    const auto startedAt = Clock::now();
    process.start();
    if (!process.waitForStarted(10000))
        return std::nullopt;
    auto sinceStart = [startedAt](const QByteArray &nanoseconds) {
        const Clock::time_point at{std::chrono::nanoseconds(nanoseconds.toLongLong())};
        return std::chrono::duration<double, std::milli>(at - startedAt).count();
    };
    Launch result;
    QByteArray output;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 60000 && (result.firstFrameMs < 0 || (untilReady && result.readyMs < 0))) {
        if (!process.waitForReadyRead(1000) && process.state() != QProcess::Running)
            break;
        output += process.readAllStandardOutput();
        for (const QByteArray &line : output.split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() != 2)
                continue;
            if (fields[0] == "first-frame")
                result.firstFrameMs = sinceStart(fields[1]);
            else if (fields[0] == "ready")
                result.readyMs = sinceStart(fields[1]);
        }
    }
    process.kill();
    process.waitForFinished(10000);
    if (result.firstFrameMs < 0 || (untilReady && result.readyMs < 0))
        return std::nullopt;
    return result;
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

void BM_StartupVsEmptyWindow(benchmark::State &state)
{
    if (!qEnvironmentVariableIsSet("TALVORA_SERVER_URL")) {
        state.SkipWithError("TALVORA_SERVER_URL is not set: start the dev backend and source its backend.env");
        return;
    }
    const int rounds = int(state.range(0));
    for (auto _ : state) {
        std::vector<double> emptyFirst, programFirst, programReady;
        // The caches (compiled shaders) persist from one start to the next, as they do on a user's machine; the
        // first two rounds fill them and warm the disk cache.
        QTemporaryDir caches;
        for (int round = -2; round < rounds; ++round) {
            // A fresh home for the program each time: nothing stored, so ready is the login page.
            QTemporaryDir home;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("TALVORA_STARTUP_TRACE"), QStringLiteral("1"));
            env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
            env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
            env.insert(QStringLiteral("XDG_CACHE_HOME"), caches.path());
            const auto empty = launch(QStringLiteral(TALVORA_EMPTY_WINDOW), env, false);
            const auto program = launch(QStringLiteral(TALVORA_PROGRAM), env, true);
            if (!empty || !program) {
                state.SkipWithError("a launch did not draw its frames (is a display and the dev backend there?)");
                return;
            }
            if (round < 0)
                continue; // warming the caches
            emptyFirst.push_back(empty->firstFrameMs);
            programFirst.push_back(program->firstFrameMs);
            programReady.push_back(program->readyMs);
        }
        state.SetIterationTime(0.001);
        state.counters["empty_first_p50_ms"] = percentile(emptyFirst, 0.5);
        state.counters["empty_first_p99_ms"] = percentile(emptyFirst, 0.99);
        state.counters["first_p50_ms"] = percentile(programFirst, 0.5);
        state.counters["first_p99_ms"] = percentile(programFirst, 0.99);
        state.counters["ready_p50_ms"] = percentile(programReady, 0.5);
        state.counters["ready_p99_ms"] = percentile(programReady, 0.99);
        // Goals: the first frame within 1.3x of the empty window's, ready within 1.6x.
        state.counters["first_x_empty_p50"] = percentile(programFirst, 0.5) / percentile(emptyFirst, 0.5);
        state.counters["ready_x_empty_p50"] = percentile(programReady, 0.5) / percentile(emptyFirst, 0.5);
        state.counters["first_x_empty_p99"] = percentile(programFirst, 0.99) / percentile(emptyFirst, 0.99);
        state.counters["ready_x_empty_p99"] = percentile(programReady, 0.99) / percentile(emptyFirst, 0.99);
    }
}
BENCHMARK(BM_StartupVsEmptyWindow)->ArgName("launches")->Arg(20)->UseManualTime()->Iterations(1);

} // namespace

TALVORA_BENCHMARK_MAIN()
