// The chat window's markdown engine.
// - Building the blocks (rich text, hashtags, pictures) of a 100 KB answer, against md4c reading the same text with
//   callbacks that do nothing (goal: within 3x).
// - One streamed piece while a 2,000-line code block grows: the block model's update (re-parse of the last segment,
//   the code block's rich text) with highlighting on the worker, throttled; against parsing the whole text each time.
// - One streamed piece of a paragraph after a 100 KB answer: the document's update against parsing the whole text.
// - One uncached highlight of a 200-line block, request to result.

#include "codehighlighter.h"
#include "markdownblockmodel.h"
#include "markdowndocument.h"
#include "markdownparser.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include "benchmain.h"

#include <benchmark/benchmark.h>
#include <md4c.h>

#include <algorithm>
#include <chrono>
#include <numeric>

using namespace talvora;
using Clock = std::chrono::steady_clock;

namespace {

QString answerOf(qsizetype bytes)
{
    QString text;
    for (int section = 0; text.size() < bytes; ++section) {
        text += QStringLiteral("## Section %1\n\n").arg(section);
        text += QStringLiteral(
            "Here is **how** it works: call `configure()` first, then *read* the [guide](https://docs.example/guide) "
            "and the notes about #setup and #tuning. The ~~old~~ new way keeps &amp; escapes <tags> as text, and "
            "www.example.com links itself. A second sentence makes the paragraph as long as usual answers are.\n\n");
        text += QStringLiteral("1. First step with `code`\n2. Second step\n   - nested *item*\n   - [x] done\n"
                               "3. Third step\n\n");
        text += QStringLiteral("| Name | Value | Note |\n|:-----|------:|:----:|\n");
        for (int row = 0; row < 4; ++row)
            text += QStringLiteral("| item%1 | %2 | **ok** |\n").arg(row).arg(row * 42);
        text += QStringLiteral("\n> A quoted remark with *emphasis*.\n\n```cpp\n");
        for (int line = 0; line < 15; ++line)
            text += QStringLiteral("    int value%1 = compute(%1, \"text\"); // note\n").arg(line);
        text += QStringLiteral("```\n\n");
    }
    return text;
}

QString codeLine(int i)
{
    return QStringLiteral("    result += compute(values[%1], \"label\"); // step %1\n").arg(i);
}

int ignoreBlock(MD_BLOCKTYPE, void *, void *) { return 0; }
int ignoreSpan(MD_SPANTYPE, void *, void *) { return 0; }
int ignoreText(MD_TEXTTYPE, const MD_CHAR *, MD_SIZE, void *) { return 0; }

void BM_BareMd4c(benchmark::State &state)
{
    const QByteArray utf8 = answerOf(100 * 1024).toUtf8();
    MD_PARSER parser{};
    parser.flags = MD_DIALECT_GITHUB;
    parser.enter_block = ignoreBlock;
    parser.leave_block = ignoreBlock;
    parser.enter_span = ignoreSpan;
    parser.leave_span = ignoreSpan;
    parser.text = ignoreText;
    for (auto _ : state)
        benchmark::DoNotOptimize(md_parse(utf8.constData(), MD_SIZE(utf8.size()), &parser, nullptr));
    state.SetBytesProcessed(state.iterations() * utf8.size());
}
BENCHMARK(BM_BareMd4c)->Unit(benchmark::kMillisecond);

void BM_Blocks(benchmark::State &state)
{
    const QByteArray utf8 = answerOf(100 * 1024).toUtf8();
    qsizetype blocks = 0;
    for (auto _ : state)
        blocks = MarkdownParser::parse(QByteArrayView(utf8)).blocks.size();
    state.SetBytesProcessed(state.iterations() * utf8.size());
    state.counters["blocks"] = double(blocks);
}
BENCHMARK(BM_Blocks)->Unit(benchmark::kMillisecond);

// A fresh document: the text to UTF-8, the cuts, and the blocks of every segment.
void BM_DocumentFromScratch(benchmark::State &state)
{
    const QString text = answerOf(100 * 1024);
    int segments = 0;
    for (auto _ : state) {
        MarkdownDocument document;
        document.setText(text);
        segments = document.segmentCount();
    }
    state.SetBytesProcessed(state.iterations() * text.toUtf8().size());
    state.counters["segments"] = segments;
}
BENCHMARK(BM_DocumentFromScratch)->Unit(benchmark::kMillisecond);

// A 2,000-line code block streamed in pieces of 30 characters after a 10 KB answer, as the chat window's block model
// gets it: the cost of one piece on the GUI thread (setText plus the highlight results that arrived then). Unpaced
// (as fast as it goes) and paced at 100 pieces a second.
constexpr int kPiece = 30;

void BM_StreamingCodeBlock(benchmark::State &state)
{
    const int intervalMs = int(state.range(0));
    QString stream;
    for (int i = 0; i < 2000; ++i)
        stream += codeLine(i);
    const QString before = answerOf(10 * 1024) + QStringLiteral("```cpp\n");

    for (auto _ : state) {
        CodeHighlighter highlighter;
        MarkdownBlockModel model(&highlighter);
        QString text = before;
        model.setText(text);
        std::vector<double> times;
        const auto started = Clock::now();
        for (qsizetype at = 0; at < stream.size(); at += kPiece) {
            while (Clock::now() < started + std::chrono::milliseconds(intervalMs) * times.size())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            text += QStringView(stream).mid(at, kPiece);
            const auto t0 = Clock::now();
            model.setText(text);
            QCoreApplication::processEvents();
            times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
        const double wall = std::chrono::duration<double>(Clock::now() - started).count();
        const int last = model.rowCount() - 1;
        QElapsedTimer settle;
        settle.start();
        while (!model.isHighlighted(last) && settle.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

        const double total = std::accumulate(times.begin(), times.end(), 0.0);
        state.SetIterationTime(total / 1e6);
        std::sort(times.begin(), times.end());
        state.counters["pieces"] = double(times.size());
        state.counters["us_per_piece"] = total / double(times.size());
        state.counters["us_p50"] = times[times.size() / 2];
        state.counters["us_p99"] = times[times.size() * 99 / 100];
        state.counters["us_max"] = times.back();
        state.counters["engine_runs"] = highlighter.engineRuns();
        state.counters["runs_per_s"] = highlighter.engineRuns() / wall;
        state.counters["final_ms"] = double(settle.elapsed());
    }
}
BENCHMARK(BM_StreamingCodeBlock)
    ->ArgName("interval_ms")
    ->Arg(0)
    ->Arg(10)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// For comparison: the same stream, each piece parsed whole (no segments, no reuse), without highlighting.
void BM_StreamingWholeParse(benchmark::State &state)
{
    QString stream;
    for (int i = 0; i < 2000; ++i)
        stream += codeLine(i);
    const QString before = answerOf(10 * 1024) + QStringLiteral("```cpp\n");
    for (auto _ : state) {
        QString text = before;
        double total = 0;
        int pieces = 0;
        for (qsizetype at = 0; at < stream.size(); at += kPiece, ++pieces) {
            text += QStringView(stream).mid(at, kPiece);
            const auto t0 = Clock::now();
            benchmark::DoNotOptimize(MarkdownParser::parse(text));
            total += std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
        }
        state.SetIterationTime(total / 1e6);
        state.counters["us_per_piece"] = total / pieces;
    }
}
BENCHMARK(BM_StreamingWholeParse)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// A paragraph streamed at the end of a 100 KB answer: the document's update per piece, against parsing the whole text.
void BM_StreamingAfterLongAnswer(benchmark::State &state)
{
    const bool whole = state.range(0) != 0;
    const QString before = answerOf(100 * 1024);
    QString stream;
    while (stream.size() < 2000)
        stream += QStringLiteral("More words of the closing paragraph, with *emphasis* and `code`. ");
    for (auto _ : state) {
        MarkdownDocument document;
        QString text = before;
        document.setText(text);
        double total = 0;
        int pieces = 0;
        for (qsizetype at = 0; at < stream.size(); at += kPiece, ++pieces) {
            text += QStringView(stream).mid(at, kPiece);
            const auto t0 = Clock::now();
            if (whole)
                benchmark::DoNotOptimize(MarkdownParser::parse(text));
            else
                document.setText(text);
            total += std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
        }
        state.SetIterationTime(total / 1e6);
        state.counters["us_per_piece"] = total / pieces;
    }
}
BENCHMARK(BM_StreamingAfterLongAnswer)
    ->ArgName("whole_parse")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// One 200-line block highlighted by the engine (not cached), from the request to the result.
void BM_Highlight200Lines(benchmark::State &state)
{
    CodeHighlighter highlighter;
    const auto wait = [&](const QString &code) {
        CodeHighlightPtr result;
        QObject context;
        highlighter.highlight(code, QStringLiteral("cpp"), &context, [&](const CodeHighlightPtr &r) { result = r; });
        while (!result)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        return result;
    };
    const auto started = Clock::now();
    wait(QStringLiteral("int a;"));
    state.counters["engine_start_ms"] = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    int round = 0;
    qsizetype tokens = 0;
    for (auto _ : state) {
        QString code = QStringLiteral("// round %1\n").arg(round++);
        for (int i = 0; i < 199; ++i)
            code += codeLine(i);
        tokens = wait(code)->tokens.size();
    }
    state.counters["tokens"] = double(tokens);
}
BENCHMARK(BM_Highlight200Lines)->Unit(benchmark::kMillisecond);

} // namespace

TALVORA_BENCHMARK_MAIN()
