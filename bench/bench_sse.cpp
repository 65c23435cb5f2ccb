// Reading a streamed chat reply: bytes of a server-sent-event reply in, chunk records out.
#include "openai/ssereader.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QList>

using talvora::openai::SseReader;

namespace {

QByteArray escaped(const QByteArray &text)
{
    QByteArray out;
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

QByteArray chunkLine(const QByteArray &delta, const QByteArray &finish)
{
    return "data: {\"id\":\"chatcmpl-7d1c9a6f0b2e4c8d9e3f1a2b\",\"object\":\"chat.completion.chunk\",\"created\":"
           "1700000000,\"model\":\"gpt-3.5-turbo-0613\",\"choices\":[{\"index\":0,\"delta\":"
        + delta + ",\"finish_reason\":" + finish + "}]}\n\n";
}

// A reply the way a provider streams it: a role event, one event per few characters of a markdown answer with code
// and non-ASCII text, a finish event and "[DONE]".
QByteArray recordedReply()
{
    const QByteArray answer =
        "## Reply: about your message\n\n> How do I count words — quickly?\n\nHere is how I would approach it:\n\n"
        "- **Understand** the question ✅\n- **Split** it into smaller steps\n- *Check* each step\n\n"
        "| Measure | Value |\n| --- | ---: |\n| Words | 6 |\n\n```python\ndef answer(message: str) -> str:\n"
        "    words = message.split()\n    return f\"{len(words)} words received\"\n```\n\n"
        "Done — ask a follow-up question any time. 日本語もどうぞ。\n";
    QByteArray reply = chunkLine("{\"role\":\"assistant\",\"content\":\"\"}", "null");
    const QString text = QString::fromUtf8(answer);
    for (qsizetype i = 0; i < text.size(); i += 4) // about one token per event
        reply += chunkLine("{\"content\":\"" + escaped(text.mid(i, 4).toUtf8()) + "\"}", "null");
    reply += chunkLine("{}", "\"stop\"");
    reply += "data: [DONE]\n\n";
    return reply;
}

// Feeds the reply in pieces of `state.range(0)` bytes (0: one event per piece, the way a fast link delivers it).
void BM_SseReader(benchmark::State &state)
{
    const QByteArray reply = recordedReply();
    QList<QByteArray> pieces;
    if (state.range(0) == 0) {
        for (const QByteArray &event : reply.split('\n')) {
            if (!event.isEmpty())
                pieces << event + "\n\n";
        }
    } else {
        for (qsizetype at = 0; at < reply.size(); at += state.range(0))
            pieces << reply.mid(at, state.range(0));
    }

    std::int64_t records = 0;
    for (auto _ : state) {
        SseReader reader;
        for (const QByteArray &piece : pieces) {
            auto result = reader.feed(piece);
            records += static_cast<std::int64_t>(result.records.size());
            benchmark::DoNotOptimize(result);
        }
        records += static_cast<std::int64_t>(reader.finish().records.size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * reply.size());
    state.SetItemsProcessed(records);
    state.counters["reply_bytes"] = static_cast<double>(reply.size());
}

} // namespace

BENCHMARK(BM_SseReader)->Arg(0)->Arg(1460)->Arg(16384)->Arg(37);

BENCHMARK_MAIN();
