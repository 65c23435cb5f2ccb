// Recording a streamed answer: the UI thread's cost of one streamed piece (the assistant message replaced with a
// longer text, then stored) while other conversations of 0, 5 and 50 MB are stored in the same value, or the
// streaming conversation itself holds 10,000 earlier messages, and what the stream costs the disk.

#include "chat/conversationstore.h"
#include "chat/historylistmodel.h"
#include "chat/messagehistoryrecorder.h"
#include "chat/messagelistmodel.h"
#include "storage/storagebox.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QTemporaryDir>

#include "benchmain.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <numeric>
#include <thread>

using namespace talvora;
using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

namespace {

class Controller : public RecordedConversation {
public:
    explicit Controller(QString key)
        : key(std::move(key))
    {
    }
    QString configUniqueKey() const override { return key; }
    bool disableHistory() const override { return false; }
    MessageListModel &messageList() override { return messages; }
    MessageListModel &messagesForRecording() override { return messages; }
    HistoryListModel &historyList() override { return history; }

    QString key;
    MessageListModel messages;
    HistoryListModel history;
};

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
        Controller controller(QStringLiteral("streaming"));
        MessageHistoryRecorder recorder(controller, [box] { return box; });
        controller.messages.resetTo(earlierMessages(int(state.range(1))));
        controller.messages.append(ChatMessage::userChat(QStringLiteral("Write a long story"), false));
        const auto reply = controller.messages.append(ChatMessage::assistant(QString()));
        box->flush();

        const quint64 commits0 = box->commitCount();
        const quint64 bytes0 = box->bytesWritten();
        std::vector<double> times;
        times.reserve(kDeltas);
        QString content;
        const auto started = Clock::now();
        for (int i = 0; i < kDeltas; ++i) {
            content += QStringLiteral("token%1 ").arg(i % 10);
            const auto t0 = Clock::now();
            controller.messages.replaceById(reply, ChatMessage::assistant(content));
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
        state.counters["commits"] = double(box->commitCount() - commits0);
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

// A reply streamed as a provider sends it: 50 deltas per second for 6 seconds. What the disk gets per second.
void BM_PacedStreamDisk(benchmark::State &state)
{
    constexpr int kDeltas = 300;
    constexpr auto kInterval = std::chrono::milliseconds(20);
    for (auto _ : state) {
        Fixture fixture(int(state.range(0)));
        if (!fixture.box) {
            state.SkipWithError("cannot open the box");
            return;
        }
        auto box = fixture.box;
        Controller controller(QStringLiteral("streaming"));
        MessageHistoryRecorder recorder(controller, [box] { return box; });
        controller.messages.append(ChatMessage::userChat(QStringLiteral("Write a long story"), false));
        const auto reply = controller.messages.append(ChatMessage::assistant(QString()));
        box->flush();

        const quint64 commits0 = box->commitCount();
        const quint64 bytes0 = box->bytesWritten();
        QString content;
        double uiMicros = 0;
        const auto start = Clock::now();
        for (int i = 0; i < kDeltas; ++i) {
            std::this_thread::sleep_until(start + i * kInterval);
            content += QStringLiteral("token%1 ").arg(i % 10);
            const auto t0 = Clock::now();
            controller.messages.replaceById(reply, ChatMessage::assistant(content));
            uiMicros += std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
        }
        box->flush();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        state.counters["ui_us_per_delta"] = uiMicros / kDeltas;
        state.counters["deltas_per_s"] = kDeltas / seconds;
        state.counters["commits_per_s"] = double(box->commitCount() - commits0) / seconds;
        state.counters["disk_MB_per_s"] = double(box->bytesWritten() - bytes0) / 1e6 / seconds;
    }
}
BENCHMARK(BM_PacedStreamDisk)
    ->ArgName("other_MB")
    ->Arg(0)
    ->Arg(5)
    ->Arg(50)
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

TALVORA_BENCHMARK_MAIN()
