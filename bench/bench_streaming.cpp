// A streamed answer landing in a chat window: 100 KB in 20,000 pieces, each piece through OpenAIService's stream
// handler into the reply placeholder of a GPTSingleAIController, whose recorder stores the conversation after every
// piece. The conversation holds 0 or 10,000 earlier messages; recording on (the program) or off (disableHistory, to
// tell the controller's own cost from the recorder's).
//
// Figures per piece: the UI thread's CPU time, the whole process's CPU time (the box's writer thread included, up to
// the flush of the last write), and the UI thread's time for the first and the last 1,000 pieces, which shows
// whether a piece costs more as the answer grows.

#include "appcoreservice.h"
#include "chat/gptsingleaicontroller.h"
#include "locator.h"
#include "notificationservice.h"
#include "openaiservice.h"
#include "storage/storagebox.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QCoro/QCoroTask>
#include <QTemporaryDir>

#include "benchmain.h"

#include <benchmark/benchmark.h>

#include <ctime>

using namespace talvora;
using Json = nlohmann::ordered_json;

namespace {

constexpr int kPieces = 20000;
constexpr int kPieceBytes = 5; // 100 KB in all
constexpr int kSegment = 1000;

double cpuSeconds(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}
double threadCpu() { return cpuSeconds(CLOCK_THREAD_CPUTIME_ID); }
double processCpu() { return cpuSeconds(CLOCK_PROCESS_CPUTIME_ID); }

// Streams are driven by the benchmark.
class ScriptedApi : public OpenAIApi {
public:
    std::shared_ptr<openai::ChatCompletionStream> onChatCompletionSSE(const openai::ChatCompletionRequest &,
                                                                      const QString &) override
    {
        stream = std::make_shared<openai::ChatCompletionStream>();
        return stream;
    }
    QCoro::Task<openai::ApiResult<openai::ImageGenerationResponse>> createImage(openai::ImageGenerationRequest) override
    {
        co_return openai::ApiResult<openai::ImageGenerationResponse>{};
    }
    void cancel() override {}

    std::shared_ptr<openai::ChatCompletionStream> stream;
};

openai::ChatCompletionChunk piece(const QString &text)
{
    openai::ChatCompletionChunk chunk;
    chunk.id = QStringLiteral("chatcmpl-bench");
    chunk.object = QStringLiteral("chat.completion.chunk");
    chunk.created = 1700000000;
    openai::ChunkChoice choice;
    choice.delta = openai::ChatDelta{QString(), text};
    chunk.choices.push_back(choice);
    return chunk;
}

// About 2.5 MB: user questions of about 100 characters and markdown answers of about 400.
Conversation earlierMessages(int count)
{
    Conversation messages;
    messages.reserve(size_t(count));
    const QString question = QStringLiteral("How would I write this function so that it handles the empty case well? ");
    QString answer;
    while (answer.size() < 400)
        answer += QStringLiteral("Use a **guard** first, then `return` early; \"quotes\" and a line break\n");
    for (int i = 0; i < count; ++i) {
        if (i % 2 == 0)
            messages.push_back(ChatMessage::userChat(QString::number(i) + question, false));
        else
            messages.push_back(ChatMessage::assistant(QString::number(i) + answer));
    }
    return messages;
}

void BM_StreamIntoWindow(benchmark::State &state)
{
    const int earlier = int(state.range(0));
    const bool recording = state.range(1) != 0;
    for (auto _ : state) {
        QTemporaryDir dir;
        qputenv("TALVORA_BOX_DIR", dir.path().toUtf8());
        auto &locator = ServiceLocator::instance();
        locator.put(std::make_unique<NotificationService>());
        auto *core = locator.put(std::make_unique<AppCoreService>());
        if (!QCoro::waitFor(core->initUserBox(QStringLiteral("bench")))) {
            state.SkipWithError("cannot open the box");
            return;
        }
        auto scripted = std::make_unique<ScriptedApi>();
        ScriptedApi *api = scripted.get();
        auto *service = locator.put(std::make_unique<OpenAIService>(std::move(scripted), [] { return QString(); }));

        auto config = AIControllerConfig::fromJson(Json{{"defaultSendMessageCount", 4}}).config;
        config->disableHistory = !recording;
        {
            GPTSingleAIController controller(config);
            controller.messageList().resetTo(earlierMessages(earlier));
            controller.setInput(QStringLiteral("Write a long story"));
            controller.send();
            core->userBox()->flush();

            std::vector<QString> texts;
            texts.reserve(kPieces);
            for (int i = 0; i < kPieces; ++i)
                texts.push_back(QString::number(i % 10).repeated(kPieceBytes - 1) + QLatin1Char(' '));

            std::vector<double> segments; // UI thread seconds per kSegment pieces
            const double process0 = processCpu();
            const double ui0 = threadCpu();
            double segmentStart = ui0;
            for (int i = 0; i < kPieces; ++i) {
                Q_EMIT api->stream->chunk(piece(texts[size_t(i)]));
                if ((i + 1) % kSegment == 0) {
                    const double now = threadCpu();
                    segments.push_back(now - segmentStart);
                    segmentStart = now;
                }
            }
            const double ui = threadCpu() - ui0;
            core->userBox()->flush();
            const double process = processCpu() - process0;
            state.SetIterationTime(ui);

            if (controller.lastMessageContent().size() != kPieces * kPieceBytes)
                state.SkipWithError("the answer did not land whole");
            state.counters["ui_us_per_piece"] = ui * 1e6 / kPieces;
            state.counters["cpu_us_per_piece"] = process * 1e6 / kPieces;
            state.counters["ui_us_first_1000"] = segments.front() * 1e6 / kSegment;
            state.counters["ui_us_last_1000"] = segments.back() * 1e6 / kSegment;
            state.counters["messages"] = controller.conversation().size();
            Q_EMIT api->stream->finished();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        locator.clear();
        qunsetenv("TALVORA_BOX_DIR");
        (void)service;
    }
}
BENCHMARK(BM_StreamIntoWindow)
    ->ArgNames({"earlier_messages", "recording"})
    ->Args({0, 0})
    ->Args({10000, 0})
    ->Args({0, 1})
    ->Args({10000, 1})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

TALVORA_BENCHMARK_MAIN()
