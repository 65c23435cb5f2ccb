// The storage box: the calling thread's cost of a write as the box grows, the cost of opening a big box, and what
// a steady stream of writes costs the disk.

#include "storage/storagebox.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QTemporaryDir>

#include "benchmain.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

using talvora::StorageBox;

namespace {

// A JSON text of about `size` bytes.
std::string jsonOfSize(size_t size, char fill)
{
    std::string text = "{\"text\":\"";
    text.append(size > 12 ? size - 12 : 0, fill);
    text += "\"}";
    return text;
}

// A box holding `megabytes` of 256 KB values, all on disk.
std::shared_ptr<StorageBox> filledBox(const QString &path, int megabytes)
{
    auto box = QCoro::waitFor(StorageBox::open(path));
    if (!box)
        return box;
    const std::string chunk = jsonOfSize(256 * 1024, 'f');
    for (int i = 0; i < megabytes * 4; ++i)
        box->put("stored" + std::to_string(i), chunk);
    box->flush();
    return box;
}

void BM_PutWhileStored(benchmark::State &state)
{
    QTemporaryDir dir;
    auto box = filledBox(dir.filePath(QStringLiteral("box.sqlite")), int(state.range(0)));
    if (!box) {
        state.SkipWithError("cannot open the box");
        return;
    }
    std::vector<std::string> keys;
    for (int i = 0; i < 64; ++i)
        keys.push_back("hot" + std::to_string(i));
    const std::string value = jsonOfSize(1024, 'v');
    size_t i = 0;
    for (auto _ : state)
        box->put(keys[i++ % keys.size()], value);
    state.counters["stored_MB"] = double(state.range(0));
    box.reset(); // flushes; the measured loop is over
}
BENCHMARK(BM_PutWhileStored)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kNanosecond);

void BM_OpenLoad(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("box.sqlite"));
    filledBox(path, int(state.range(0)));
    for (auto _ : state) {
        auto box = QCoro::waitFor(StorageBox::open(path));
        benchmark::DoNotOptimize(box);
        if (!box)
            state.SkipWithError("cannot open the box");
    }
    state.counters["stored_MB"] = double(state.range(0));
}
BENCHMARK(BM_OpenLoad)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(3);

// 100 writes per second of one key for three seconds, as a chat saving its history while an answer streams: the
// value grows a little with each write (a value of unchanged size would let SQLite rewrite only the changed pages).
void BM_SteadyWrites(benchmark::State &state)
{
    using Clock = std::chrono::steady_clock;
    constexpr int kWrites = 300;
    constexpr auto kInterval = std::chrono::milliseconds(10);
    const size_t valueSize = size_t(state.range(0)) * 1024;

    QTemporaryDir dir;
    auto box = QCoro::waitFor(StorageBox::open(dir.filePath(QStringLiteral("box.sqlite"))));
    if (!box) {
        state.SkipWithError("cannot open the box");
        return;
    }
    std::string text(valueSize, 'h');
    for (auto _ : state) {
        const quint64 commits0 = box->commitCount();
        const quint64 bytes0 = box->bytesWritten();
        const auto start = Clock::now();
        for (int k = 0; k < kWrites; ++k) {
            std::this_thread::sleep_until(start + k * kInterval);
            text += char('a' + k % 26);
            box->put("history", "{\"text\":\"" + text + "\"}");
        }
        box->flush();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        state.counters["writes_per_s"] = kWrites / seconds;
        state.counters["commits_per_s"] = double(box->commitCount() - commits0) / seconds;
        state.counters["disk_bytes_per_s"] = double(box->bytesWritten() - bytes0) / seconds;
        state.counters["payload_bytes_per_s"] = double(kWrites) * double(text.size()) / seconds;
    }
}
BENCHMARK(BM_SteadyWrites)
    ->ArgName("value_KB")
    ->Arg(1)
    ->Arg(100)
    ->Arg(1024)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

TALVORA_BENCHMARK_MAIN()
