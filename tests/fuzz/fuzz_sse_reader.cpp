// The SSE reader, fed one reply whole and cut into pieces.
//
// Input: a byte giving the number of cuts (up to 15), two bytes per cut position, then the reply. Whatever the reply,
// the reader reports at most one refusal and nothing is left pending after the end. Cutting a reply into pieces may
// change what a reply gives only through the rules that work per piece ("[DONE]" and an unreadable line drop the rest
// of their piece); a reply without those gives the same records and the same refusal in the same order.
#include "fuzzcheck.h"
#include "openai/ssereader.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QByteArray>

#include <algorithm>
#include <string>
#include <vector>

using talvora::openai::SseReader;

namespace {

// What the reader hands on, in order: "error: <text>" and "record: <JSON>" lines.
struct Outcome {
    std::vector<std::string> events;
    bool unreadableLine = false;
    int refusals = 0;
};

void take(Outcome &outcome, const SseReader::Result &result)
{
    if (result.errorText) {
        outcome.events.push_back("error: " + result.errorText->toStdString());
        ++outcome.refusals;
    }
    for (const auto &record : result.records)
        outcome.events.push_back("record: " + record.toJson().dump());
    for (const QString &problem : result.problems) {
        if (problem.startsWith(QLatin1String("unhandled error")))
            outcome.unreadableLine = true;
    }
}

Outcome read(const std::vector<QByteArray> &pieces)
{
    Outcome outcome;
    SseReader reader;
    for (const QByteArray &piece : pieces)
        take(outcome, reader.feed(piece));
    take(outcome, reader.finish());
    FUZZ_CHECK(reader.pendingText().isEmpty());
    return outcome;
}

// Whether a data line "[DONE]" is followed by another data line: cut differently, the later line is read or not.
bool dataAfterDone(const std::string &reply)
{
    bool done = false;
    size_t start = 0;
    while (start <= reply.size()) {
        size_t end = reply.find('\n', start);
        if (end == std::string::npos)
            end = reply.size();
        std::string line = reply.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind("data:", 0) == 0) {
            if (done)
                return true;
            size_t payload = 5;
            if (payload < line.size() && line[payload] == ' ')
                ++payload;
            done = line.compare(payload, 6, "[DONE]") == 0;
        }
        start = end + 1;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider input(data, size);
    std::vector<size_t> cuts(input.ConsumeIntegralInRange<size_t>(0, 15));
    for (size_t &cut : cuts)
        cut = input.ConsumeIntegral<uint16_t>();
    const std::string reply = input.ConsumeRemainingBytesAsString();
    for (size_t &cut : cuts)
        cut %= reply.size() + 1;
    std::sort(cuts.begin(), cuts.end());

    const QByteArray bytes = QByteArray::fromStdString(reply);
    std::vector<QByteArray> pieces;
    size_t from = 0;
    for (size_t cut : cuts) {
        pieces.push_back(bytes.mid(qsizetype(from), qsizetype(cut - from)));
        from = cut;
    }
    pieces.push_back(bytes.mid(qsizetype(from)));

    const Outcome whole = read({bytes});
    const Outcome cut = read(pieces);
    FUZZ_CHECK(whole.refusals <= 1 && cut.refusals <= 1);
    if (whole.refusals + cut.refusals > 0)
        FUZZ_CHECK(reply.front() == '{'); // only a reply that is a JSON body refuses
    if (!whole.unreadableLine && !dataAfterDone(reply))
        FUZZ_CHECK(whole.events == cut.events);
    return 0;
}
