// Recording a streamed answer: the UI thread's cost of one streamed piece (the assistant message replaced with a
// longer text, then stored) while other conversations of 0, 5 and 50 MB are stored in the same value, or the
// streaming conversation itself holds 10,000 earlier messages, as fast as the pieces can come (what it costs the
// disk in bytes); and paced at 100 and 1,000 pieces a second, what it costs the disk per second in commits and syncs.

#include "chat/conversationstore.h"
#include "chat/historylistmodel.h"
#include "chat/messagehistoryrecorder.h"
#include "chat/messagelistmodel.h"
#include "storage/storagebox.h"
#include "support/recordedchat.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QTemporaryDir>

#include "benchmain.h"
#include "syncvfs.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <numeric>
#include <thread>

using namespace talvora;
using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

namespace {

// The stored value with about `megabytes` of other conversations: entries of about 100 KB each (a current
// conversation of 10 messages and an archived one of 10), markdown-like text with a few characters to escape.
std::string otherConversations(int megabytes)
{
    Json list = Json::array();
    const int entries = megabytes * 10;
    std::string paragraph;
    while (paragraph.size() < 5000)
        paragraph += "Some **markdown** with `code`, \"quotes\" and a line break\n\n";
    for (int e = 0; e < entries; ++e) {
        Json conversation = Json::array();
        for (int m = 0; m < 10; ++m) {
            Json message = Json::object();
            message["role"] = m % 2 ? "assistant" : "user";
            message["content"] = std::to_string(e) + ":" + paragraph;
            if (m % 2 == 0)
                message["hide"] = "false";
            conversation.push_back(message);
        }
        Json entry = Json::object();
        entry["configUniqueKey"] = "config-" + std::to_string(e);
        entry["historyMessage"] = Json::array({conversation});
        entry["message"] = conversation;
        list.push_back(entry);
    }
    return list.dump();
}

struct Fixture {
    QTemporaryDir dir;
    std::shared_ptr<StorageBox> box;
    double loadMs = 0;

    explicit Fixture(int megabytes)
    {
        box = QCoro::waitFor(StorageBox::open(dir.filePath(QStringLiteral("box.sqlite"))));
        if (!box)
            return;
        if (megabytes > 0)
            box->put(ConversationStore::kKey, otherConversations(megabytes));
        box->flush();
        // Reading the stored value once per box is not part of a delta.
        const auto start = Clock::now();
        ConversationStore::of(*box).load();
        loadMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
};

// `count` earlier messages of about 250 bytes each.
Conversation earlierMessages(int count)
{
    Conversation messages;
    messages.reserve(size_t(count));
    const QString text = QStringLiteral("A question or an answer with **markdown**, \"quotes\" and a line break\n")
                             .repeated(3);
    for (int i = 0; i < count; ++i) {
        if (i % 2 == 0)
            messages.push_back(ChatMessage::userChat(QString::number(i) + text, false));
        else
            messages.push_back(ChatMessage::assistant(QString::number(i) + text));
    }
    return messages;
}

// 10,000 deltas as fast as the UI thread can make them.
void BM_StreamDeltas(benchmark::State &state)
{
    constexpr int kDeltas = 10000;
    for (auto _ : state) {
        Fixture fixture(int(state.range(0)));
        if (!fixture.box) {
            state.SkipWithError("cannot open the box");
            return;
        }
        auto box = fixture.box;
        test::RecordedChat controller(QStringLiteral("streaming"));
        MessageHistoryRecorder recorder(controller, [box] { return box; });
        controller.messages.resetTo(earlierMessages(int(state.range(1))));
        controller.messages.append(ChatMessage::userChat(QStringLiteral("Write a long story"), false));
        const auto reply = controller.messages.append(ChatMessage::assistant(QString()));
        box->flush();

        const quint64 bytes0 = box->bytesWritten();
        std::vector<double> times;
        times.reserve(kDeltas);
        const auto started = Clock::now();
        for (int i = 0; i < kDeltas; ++i) {
            const QString piece = QStringLiteral("token%1 ").arg(i % 10);
            const auto t0 = Clock::now();
            controller.messages.appendContent(reply, piece);
            times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
        const double uiSeconds = std::accumulate(times.begin(), times.end(), 0.0) / 1e6;
        box->flush();
        const double wallSeconds = std::chrono::duration<double>(Clock::now() - started).count();
        state.SetIterationTime(uiSeconds);

        std::sort(times.begin(), times.end());
        state.counters["ui_us_per_delta"] = uiSeconds * 1e6 / kDeltas;
        state.counters["ui_us_p50"] = times[times.size() / 2];
        state.counters["ui_us_p99"] = times[times.size() * 99 / 100];
        state.counters["load_ms"] = fixture.loadMs;
        state.counters["disk_MB"] = double(box->bytesWritten() - bytes0) / 1e6;
        state.counters["wall_s"] = wallSeconds;
        state.counters["stored_MB"] = double(box->value(ConversationStore::kKey)->size()) / 1e6;
    }
}
BENCHMARK(BM_StreamDeltas)
    ->ArgNames({"other_MB", "earlier_messages"})
    ->Args({0, 0})
    ->Args({5, 0})
    ->Args({50, 0})
    ->Args({0, 10000})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// A reply streamed at a steady rate (100 or 1,000 pieces a second) for 10 seconds into a box that also holds 0 or
// 50 MB of other conversations: what the box commits and syncs to disk per second, over the stream and in its busiest
// second (goals at 1,000 pieces/s: at most 10 commits and 1 sync a second), the bytes it writes and the UI thread's
// cost of a piece. Syncs are counted by the file system SQLite writes through, so every one is seen.
void BM_PacedStream(benchmark::State &state)
{
    const int perSecond = int(state.range(0));
    const int pieces = perSecond * 10;
    const auto interval = std::chrono::nanoseconds(1'000'000'000LL / perSecond);
    for (auto _ : state) {
        Fixture fixture(int(state.range(1)));
        if (!fixture.box) {
            state.SkipWithError("cannot open the box");
            return;
        }
        auto box = fixture.box;
        test::RecordedChat controller(QStringLiteral("streaming"));
        MessageHistoryRecorder recorder(controller, [box] { return box; });
        controller.messages.append(ChatMessage::userChat(QStringLiteral("Write a long story"), false));
        const auto reply = controller.messages.append(ChatMessage::assistant(QString()));
        box->flush();
        std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // the writer's pause checkpoint

        // Counts every 100 ms, for the busiest second.
        struct Sample {
            quint64 commits;
            quint64 syncs;
        };
        std::vector<Sample> samples;
        auto sample = [&] { samples.push_back({box->commitCount(), syncvfs::syncs().load()}); };
        const quint64 bytes0 = box->bytesWritten();
        std::vector<double> times;
        times.reserve(size_t(pieces));
        const auto start = Clock::now();
        sample();
        for (int i = 0; i < pieces; ++i) {
            std::this_thread::sleep_until(start + i * interval);
            while (Clock::now() - start >= samples.size() * std::chrono::milliseconds(100))
                sample();
            const QString piece = QStringLiteral("token%1 ").arg(i % 10);
            const auto t0 = Clock::now();
            controller.messages.appendContent(reply, piece);
            times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
        // The stream's last piece reaches the file with the writer's next paced commit.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        sample();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);

        quint64 busiestCommits = 0;
        quint64 busiestSyncs = 0;
        for (size_t k = 0; k + 10 < samples.size(); ++k) {
            busiestCommits = std::max(busiestCommits, samples[k + 10].commits - samples[k].commits);
            busiestSyncs = std::max(busiestSyncs, samples[k + 10].syncs - samples[k].syncs);
        }
        std::sort(times.begin(), times.end());
        state.counters["commits_per_s"] = double(samples.back().commits - samples.front().commits) / seconds;
        state.counters["commits_busiest_s"] = double(busiestCommits);
        state.counters["syncs_per_s"] = double(samples.back().syncs - samples.front().syncs) / seconds;
        state.counters["syncs_busiest_s"] = double(busiestSyncs);
        state.counters["disk_MB_per_s"] = double(box->bytesWritten() - bytes0) / 1e6 / seconds;
        state.counters["ui_us_p50"] = times[times.size() / 2];
        state.counters["ui_us_p99"] = times[times.size() * 99 / 100];
        state.counters["answer_KB"] = double(controller.messages.byId(reply)->content().size()) / 1e3;
        // What the writer does once the stream has stopped: the pause checkpoint.
        const quint64 syncsBefore = syncvfs::syncs().load();
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        state.counters["syncs_after_stream"] = double(syncvfs::syncs().load() - syncsBefore);
    }
}
BENCHMARK(BM_PacedStream)
    ->ArgNames({"pieces_per_s", "other_MB"})
    ->Args({100, 0})
    ->Args({1000, 0})
    ->Args({1000, 50})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// For comparison: one delta stored the straightforward way (parse the whole stored value, change the entry, dump()
// and put the whole text).
void BM_NaiveDelta(benchmark::State &state)
{
    Fixture fixture(int(state.range(0)));
    if (!fixture.box) {
        state.SkipWithError("cannot open the box");
        return;
    }
    auto box = fixture.box;
    box->put("naive", box->get(ConversationStore::kKey).value_or("[]"));
    QString content;
    int i = 0;
    for (auto _ : state) {
        content += QStringLiteral("token%1 ").arg(i++ % 10);
        Json list = Json::parse(*box->value("naive"));
        Json entry = Json::object();
        entry["configUniqueKey"] = "streaming";
        entry["historyMessage"] = Json::array();
        entry["message"] = Json::array({ChatMessage::assistant(content).toJson()});
        if (!list.empty() && list.back()["configUniqueKey"] == "streaming")
            list.back() = entry;
        else
            list.push_back(entry);
        box->put("naive", list.dump());
    }
    box->flush();
}
BENCHMARK(BM_NaiveDelta)->ArgName("other_MB")->Arg(0)->Arg(5)->Arg(50)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

// The counting file system must be SQLite's default before any box opens.
static const bool kCountingSyncs = [] {
    syncvfs::install();
    return true;
}();

TALVORA_BENCHMARK_MAIN()
