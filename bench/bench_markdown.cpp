// The chat window's markdown engine, on the GUI thread (the highlighter's thread works beside it).
// - A 100 KB answer through the whole pipeline a chat window needs to show it: the document, the block model, the
//   rich text and code pieces of the blocks a window shows first, and applying the highlights' results (pieces made
//   on the highlighter's thread), as GUI-thread CPU time, against md4c reading the same text with callbacks that do
//   nothing, measured in the same run (goal: within 3x). See BM_Pipeline for exactly what is counted.
// - One appended piece and its flush late in an answer of 10 KB and of 400 KB, for prose and for one long code block
//   (highlighted as it grows), with p50/p99 (goal: 400 KB within 1.5x of 10 KB).
// - Building the blocks of a 100 KB answer; a fresh document set to it; one uncached highlight of a 200-line block.

#include "codehighlighter.h"
#include "markdownblockmodel.h"
#include "markdowndocument.h"
#include "markdownparser.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include "benchmain.h"

#include <benchmark/benchmark.h>
#include <md4c.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <numeric>

#include <sys/resource.h>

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

// md4c with the dialect the engine uses and callbacks that do nothing: the baseline.
MD_PARSER bareParser()
{
    MD_PARSER parser{};
    parser.flags = MD_DIALECT_GITHUB;
    parser.enter_block = ignoreBlock;
    parser.leave_block = ignoreBlock;
    parser.enter_span = ignoreSpan;
    parser.leave_span = ignoreSpan;
    parser.text = ignoreText;
    return parser;
}

void BM_BareMd4c(benchmark::State &state)
{
    const QByteArray utf8 = answerOf(100 * 1024).toUtf8();
    const MD_PARSER parser = bareParser();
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
        segments = document.frozenCount();
    }
    state.SetBytesProcessed(state.iterations() * text.toUtf8().size());
    state.counters["frozen_blocks"] = segments;
}
BENCHMARK(BM_DocumentFromScratch)->Unit(benchmark::kMillisecond);

// CPU time of the calling thread: the GUI thread's own work, without the time it waits for the highlighter.
double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Page faults of the calling thread so far: memory the system had to hand the thread (at a cost) as it was touched.
long threadPageFaults()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

// Lets the highlighter's results arrive until every code row shows its whole code highlighted.
void settle(MarkdownBlockModel &model)
{
    QVector<int> codeRows;
    for (int row = 0; row < model.rowCount(); ++row) {
        if (model.block(row)->kind == MarkdownBlock::Kind::Code)
            codeRows.append(row);
    }
    QElapsedTimer clock;
    clock.start();
    QTimer tick; // wakes the wait below now and then
    tick.start(5);
    const auto allHighlighted = [&] {
        while (!codeRows.isEmpty() && model.isHighlighted(codeRows.last()))
            codeRows.removeLast();
        return codeRows.isEmpty();
    };
    while (!allHighlighted() && clock.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// md4c alone reading `utf8` with callbacks that do nothing, as the GUI thread's CPU time: the best of three reads.
double bareMd4cMs(const QByteArray &utf8)
{
    const MD_PARSER parser = bareParser();
    double best = 0;
    for (int i = 0; i < 3; ++i) {
        const double started = threadCpuMs();
        benchmark::DoNotOptimize(md_parse(utf8.constData(), MD_SIZE(utf8.size()), &parser, nullptr));
        const double ms = threadCpuMs() - started;
        best = i == 0 ? ms : std::min(best, ms);
    }
    return best;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// The blocks of the last kShownSections sections of answerOf(): what a chat window opened on the answer shows (it
// follows the end). A section is six blocks and lays out about 700 px high in a full-screen window: three cover the
// list of a 1080 px window with its cache of 400 px above and below.
constexpr int kShownSections = 3;
constexpr int kBlocksPerSection = 6;

// What the window's views ask of a shown block when they are made: a text block's rich text, a code block's pieces.
qsizetype showBlock(const MarkdownBlockModel &model, int row)
{
    const MarkdownBlockPtr block = model.block(row);
    if (block->kind != MarkdownBlock::Kind::Code)
        return block->richText().size();
    qsizetype size = 0;
    for (int piece = 0; piece < model.codePieceCount(row); ++piece)
        size += model.codePiece(row, piece).size();
    return size;
}

// The whole pipeline on a 100 KB answer, as the GUI thread's CPU time for what a chat window needs to show it:
// - setting the text (a copy of the message's text): the document and the block model (the blocks, a highlight asked
//   for every code block);
// - laying the answer out a row per block: every block's kind and level, and the language and number of pieces of
//   every code block;
// - the first screen: the rich text of every text block shown (made from the parser's UTF-8 when first asked for)
//   and the pieces of every code block shown (plain, as the highlight has not come yet): the last kShownSections
//   sections;
// - applying the highlighter's results (pieces made on its thread): the shown code blocks take theirs and are read
//   again; the results of blocks no view has asked for are only kept. They are let in at once after the
//   highlighter's thread has made them all (so the time is the pipeline's work, not the event loop's wake-ups).
// A fresh highlighter each time (nothing cached); its engine is started first. Bare md4c reads the same text in each
// round beside it, so that a busy machine slows both alike; the medians and their ratio are reported (goal: ratio
// within 3), and the median of the rounds' own ratios, with the page faults of setting the text and the first screen
// (memory handed back to the system by the round before and touched again: costly on a virtual machine).
void BM_Pipeline(benchmark::State &state)
{
    const QString text = answerOf(100 * 1024);
    const QByteArray utf8 = text.toUtf8();
    std::vector<double> pipeline;
    std::vector<double> setting;
    std::vector<double> bare;
    std::vector<double> faults;
    for (auto _ : state) {
        CodeHighlighter highlighter;
        {
            MarkdownBlockModel warm(&highlighter);
            warm.setText(QStringLiteral("```cpp\nint a;\n```"));
            settle(warm);
        }
        const int runsBefore = highlighter.engineRuns();
        MarkdownBlockModel model(&highlighter);
        const long faultsBefore = threadPageFaults();
        double started = threadCpuMs();
        model.setText(QStringView(text).toString()); // a copy of the message's text, as the window's list makes
        int codeBlocks = 0;
        int pieces = 0;
        qsizetype languages = 0;
        for (int row = 0; row < model.rowCount(); ++row) {
            const MarkdownBlockPtr block = model.block(row);
            pieces += block->level;
            if (block->kind != MarkdownBlock::Kind::Code)
                continue;
            ++codeBlocks;
            languages += QString(block->language).size();
            pieces += model.codePieceCount(row);
        }
        benchmark::DoNotOptimize(languages);
        const int firstShown = qMax(0, model.rowCount() - kShownSections * kBlocksPerSection);
        qsizetype shown = 0;
        for (int row = firstShown; row < model.rowCount(); ++row)
            shown += showBlock(model, row);
        double ms = threadCpuMs() - started;
        setting.push_back(ms);
        faults.push_back(double(threadPageFaults() - faultsBefore));
        benchmark::DoNotOptimize(pieces);
        QElapsedTimer wait;
        wait.start();
        while (highlighter.engineRuns() - runsBefore < codeBlocks && wait.elapsed() < 60000)
            QThread::msleep(5);
        QThread::msleep(50); // the last pieces are made and posted
        started = threadCpuMs();
        QCoreApplication::processEvents();
        for (int row = firstShown; row < model.rowCount(); ++row) {
            if (model.block(row)->kind == MarkdownBlock::Kind::Code)
                shown += showBlock(model, row);
        }
        ms += threadCpuMs() - started;
        benchmark::DoNotOptimize(shown);
        settle(model);
        pipeline.push_back(ms);
        bare.push_back(bareMd4cMs(utf8));
        state.SetIterationTime(ms / 1e3);
        state.counters["engine_runs"] = highlighter.engineRuns() - runsBefore;
        state.counters["shown_blocks"] = model.rowCount() - firstShown;
    }
    state.SetBytesProcessed(state.iterations() * utf8.size());
    std::vector<double> sorted = pipeline;
    std::sort(sorted.begin(), sorted.end());
    state.counters["ms_p50"] = median(pipeline);
    state.counters["ms_p99"] = sorted[sorted.size() * 99 / 100];
    state.counters["set_ms_p50"] = median(setting);
    state.counters["md4c_ms_p50"] = median(bare);
    state.counters["x_md4c"] = median(pipeline) / median(bare);
    // The same, round by round (each round's pipeline against the bare read beside it): steadier while other work
    // comes and goes on the machine.
    std::vector<double> ratios;
    for (size_t i = 0; i < pipeline.size(); ++i)
        ratios.push_back(pipeline[i] / bare[i]);
    state.counters["x_md4c_paired"] = median(ratios);
    state.counters["set_faults_p50"] = median(faults);
}
BENCHMARK(BM_Pipeline)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

// Paragraphs of about 600 characters.
QString prose()
{
    QString stream;
    for (int sentence = 1; stream.size() < 70000; ++sentence) {
        stream += QStringLiteral("More words of the answer, with *emphasis*, `code` and a #tag. ");
        if (sentence % 10 == 0)
            stream += QStringLiteral("\n\n");
    }
    return stream;
}

QString code(qsizetype bytes)
{
    QString text;
    for (int i = 0; text.size() < bytes; ++i)
        text += codeLine(i);
    return text;
}

// One streamed piece of 30 characters appended and flushed, the way the chat window gets it, late in an answer of
// `kb` KB: prose (paragraphs and every kind of block, then a paragraph that grows) or one code block that grows.
// Paced at 250 pieces a second so that the highlighter's results land between pieces as they would; their GUI-thread
// work is timed on its own (results_*). 2,000 pieces. Times are the GUI thread's CPU time (the machine may be busy).
constexpr int kPiece = 30;
constexpr int kPieces = 2000;

void BM_StreamedPiece(benchmark::State &state)
{
    const qsizetype kb = state.range(0);
    const bool isCode = state.range(1) != 0;
    const QString before = isCode ? QStringLiteral("Here it is:\n\n```cpp\n") + code(kb * 1024)
                                  : answerOf(kb * 1024) + QStringLiteral("Closing words. ");
    const QString stream = isCode ? code(kPieces * kPiece + 1000).mid(1000) : prose();
    for (auto _ : state) {
        CodeHighlighter highlighter;
        MarkdownBlockModel model(&highlighter);
        model.setText(before);
        settle(model);
        std::vector<double> pieces;
        std::vector<double> results;
        pieces.reserve(kPieces);
        QTimer tick; // wakes the wait below for the next piece
        tick.start(1);
        const auto started = Clock::now();
        for (int i = 0; i < kPieces; ++i) {
            // The events due before this piece (the highlighter's results) are handled first, timed on their own.
            while (Clock::now() < started + std::chrono::microseconds(4000) * i) {
                const double t0 = threadCpuMs();
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
                const double spent = threadCpuMs() - t0;
                if (spent > 0.005)
                    results.push_back(spent * 1e3);
            }
            const double t0 = threadCpuMs();
            model.append(QStringView(stream).mid(i * kPiece, kPiece));
            model.flush();
            pieces.push_back((threadCpuMs() - t0) * 1e3);
        }
        settle(model);
        const double total = std::accumulate(pieces.begin(), pieces.end(), 0.0);
        state.SetIterationTime(total / 1e6);
        std::sort(pieces.begin(), pieces.end());
        std::sort(results.begin(), results.end());
        state.counters["us_p50"] = pieces[pieces.size() / 2];
        state.counters["us_p99"] = pieces[pieces.size() * 99 / 100];
        state.counters["us_mean"] = total / double(pieces.size());
        state.counters["results_us_p50"] = results.empty() ? 0.0 : results[results.size() / 2];
        state.counters["results_us_max"] = results.empty() ? 0.0 : results.back();
        state.counters["engine_runs"] = highlighter.engineRuns();
    }
}
BENCHMARK(BM_StreamedPiece)
    ->ArgNames({"kb", "code"})
    ->Args({10, 0})
    ->Args({400, 0})
    ->Args({10, 1})
    ->Args({400, 1})
    ->UseManualTime()
    ->Iterations(1)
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
