// Reading a streamed chat reply through the real reader: bytes in, chunk records out, fed the way the network hands
// them over. Three kinds of reply, each at 1 MB and at 8 MB, so that the cost per byte can be compared across sizes:
//   events     a provider's event stream: one event per few characters of a markdown answer
//   hugeLine   one event whose data line carries the whole answer
//   jsonBody   a JSON object instead of events (a provider that ignored "stream"), read to its end
// Each is fed in pieces of one TCP segment (1460 bytes) and of a typical read of a fast reply (16 KB). A reply comes
// once, from the network: before each one the caches are filled with other data, so that a small reply does not
// find itself in the cache from the previous round while a large one cannot. The heap keeps the memory it got from
// the system: by default glibc hands blocks of several MB back when they are freed, so each 8 MB round (but no 1 MB
// round) paid page faults for all of its memory again, which says nothing about the reader and in this virtual
// machine took most of the time.
// Counters: reply_MB, records per reply, and the time of one fed piece (p50/p99, microseconds) from a timed pass
// after the measured ones.
#include "benchmain.h"
#include "openai/ssereader.h"

#include <QByteArray>
#include <QList>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <vector>

using talvora::openai::SseReader;

namespace {

enum Kind { Events, HugeLine, JsonBody };

QByteArray escaped(const QByteArray &text)
{
    QByteArray out;
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

const QByteArray &answerText()
{
    static const QByteArray answer =
        "## Reply: about your message\n\n> How do I count words — quickly?\n\nHere is how I would approach it:\n\n"
        "- **Understand** the question ✅\n- **Split** it into smaller steps\n- *Check* each step\n\n"
        "| Measure | Value |\n| --- | ---: |\n| Words | 6 |\n\n```python\ndef answer(message: str) -> str:\n"
        "    words = message.split()\n    return f\"{len(words)} words received\"\n```\n\n"
        "Done — ask a follow-up question any time. 日本語もどうぞ。\n\n";
    return answer;
}

QByteArray eventLine(const QByteArray &delta, const QByteArray &finish)
{
    return "data: {\"id\":\"chatcmpl-7d1c9a6f0b2e4c8d9e3f1a2b\",\"object\":\"chat.completion.chunk\",\"created\":"
           "1700000000,\"model\":\"gpt-3.5-turbo-0613\",\"choices\":[{\"index\":0,\"delta\":"
        + delta + ",\"finish_reason\":" + finish + "}]}\n\n";
}

// The answer repeated until it holds about `bytes` bytes, cut at a character boundary.
QByteArray longAnswer(qsizetype bytes)
{
    QByteArray text;
    text.reserve(bytes + answerText().size());
    while (text.size() < bytes)
        text += answerText();
    return text;
}

// A reply of the kind, about `bytes` long.
QByteArray reply(Kind kind, qsizetype bytes)
{
    switch (kind) {
    case Events: {
        QByteArray out = eventLine("{\"role\":\"assistant\",\"content\":\"\"}", "null");
        const QString text = QString::fromUtf8(answerText());
        while (out.size() < bytes) {
            for (qsizetype i = 0; i < text.size(); i += 4) // about one token per event
                out += eventLine("{\"content\":\"" + escaped(text.mid(i, 4).toUtf8()) + "\"}", "null");
        }
        out += eventLine("{}", "\"stop\"");
        return out + "data: [DONE]\n\n";
    }
    case HugeLine:
        return eventLine("{\"content\":\"" + escaped(longAnswer(bytes)) + "\"}", "\"stop\"") + "data: [DONE]\n\n";
    case JsonBody:
        return "{\"id\":\"chatcmpl-7d1c9a6f0b2e4c8d9e3f1a2b\",\"object\":\"chat.completion\",\"created\":1700000000,"
               "\"model\":\"gpt-3.5-turbo-0613\",\"choices\":[{\"index\":0,\"message\":{\"role\":\"assistant\","
               "\"content\":\""
            + escaped(longAnswer(bytes))
            + "\"},\"finish_reason\":\"stop\"}],\"usage\":{\"prompt_tokens\":9,\"completion_tokens\":12,"
              "\"total_tokens\":21}}";
    }
    return {};
}

QList<QByteArray> pieces(const QByteArray &bytes, qsizetype size)
{
    QList<QByteArray> out;
    for (qsizetype at = 0; at < bytes.size(); at += size)
        out << bytes.mid(at, size);
    return out;
}

// One whole reply through a fresh reader; the number of records.
std::int64_t readReply(const QList<QByteArray> &fed, std::vector<double> *pieceMicros = nullptr)
{
    using Clock = std::chrono::steady_clock;
    std::int64_t records = 0;
    SseReader reader;
    for (const QByteArray &piece : fed) {
        const auto start = pieceMicros ? Clock::now() : Clock::time_point{};
        auto result = reader.feed(piece);
        if (pieceMicros)
            pieceMicros->push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        records += static_cast<std::int64_t>(result.records.size());
        benchmark::DoNotOptimize(result);
    }
    records += static_cast<std::int64_t>(reader.finish().records.size());
    return records;
}

// Fills the caches with other data.
void evictCaches()
{
    static std::vector<char> other(64 * 1024 * 1024);
    for (std::size_t at = 0; at < other.size(); at += 64)
        other[at] = static_cast<char>(other[at] + 1);
    benchmark::ClobberMemory();
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
    return values[at];
}

// Arguments: kind, reply size in MB, piece size in bytes.
void BM_SseReader(benchmark::State &state)
{
    static const bool heapKept = [] {
        mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024); // the largest glibc takes
        mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
        return true;
    }();
    benchmark::DoNotOptimize(heapKept);

    const auto kind = static_cast<Kind>(state.range(0));
    const QByteArray bytes = reply(kind, state.range(1) * 1024 * 1024);
    const QList<QByteArray> fed = pieces(bytes, state.range(2));

    std::int64_t records = 0;
    for (auto _ : state) {
        state.PauseTiming();
        evictCaches();
        state.ResumeTiming();
        records = readReply(fed);
    }

    std::vector<double> pieceMicros;
    pieceMicros.reserve(static_cast<std::size_t>(fed.size()));
    evictCaches();
    readReply(fed, &pieceMicros);

    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes.size());
    state.counters["reply_MB"] = static_cast<double>(bytes.size()) / (1024.0 * 1024.0);
    state.counters["records"] = static_cast<double>(records);
    state.counters["piece_p50_us"] = percentile(pieceMicros, 0.50);
    state.counters["piece_p99_us"] = percentile(pieceMicros, 0.99);
    static const char *const names[] = {"events", "hugeLine", "jsonBody"};
    state.SetLabel(names[kind]);
}

void replies(benchmark::internal::Benchmark *b)
{
    b->ArgNames({"kind", "MB", "piece"});
    for (int kind : {Events, HugeLine, JsonBody}) {
        for (int piece : {1460, 16384}) {
            for (int megabytes : {1, 8})
                b->Args({kind, megabytes, piece});
        }
    }
}

} // namespace

BENCHMARK(BM_SseReader)->Apply(replies)->Unit(benchmark::kMillisecond);

TALVORA_BENCHMARK_MAIN();
