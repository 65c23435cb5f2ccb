// The markdown document, fed a text in pieces with flushes in between, against md4c reading the whole text.
//
// Input: a byte giving the number of cuts (up to 31), then per cut two bytes for its position (in UTF-16 units of the
// text) and one byte whose low bit asks for a flush there, then the text (UTF-8). After every flush, and at the end,
// the blocks equal those of parsing the text so far at once (less a high surrogate at its very end, which waits for
// its other half); setting the whole text gives them too.
#include "fuzzcheck.h"
#include "markdowndocument.h"
#include "markdownparser.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QString>

#include <algorithm>
#include <utility>
#include <vector>

using namespace talvora;

namespace {

bool sameBlocks(const QVector<MarkdownBlockPtr> &a, const QVector<MarkdownBlockPtr> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (!(*a[i] == *b[i]))
            return false;
    }
    return true;
}

QString complete(const QString &text)
{
    return !text.isEmpty() && text.back().isHighSurrogate() ? text.chopped(1) : text;
}

void checkFlush(MarkdownDocument &document)
{
    const QVector<MarkdownBlockPtr> before = document.blocks();
    const MarkdownDocument::Update update = document.flush();
    const QVector<MarkdownBlockPtr> whole = MarkdownParser::parse(complete(document.text()));
    FUZZ_CHECK(sameBlocks(document.blocks(), whole));
    FUZZ_CHECK(update.oldCount == before.size());
    FUZZ_CHECK(update.newCount == whole.size());
    // Every row that holds another block, or a block that changed in place, is reported.
    for (qsizetype i = 0; i < std::min(before.size(), document.blocks().size()); ++i)
        FUZZ_CHECK(document.blocks()[i] == before[i] || update.changed.contains(int(i)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider input(data, size);
    std::vector<std::pair<qsizetype, bool>> cuts(input.ConsumeIntegralInRange<int>(0, 31));
    for (auto &[at, flush] : cuts) {
        at = input.ConsumeIntegral<uint16_t>();
        flush = (input.ConsumeIntegral<uint8_t>() & 1) != 0;
    }
    const std::string bytes = input.ConsumeRemainingBytesAsString();
    const QString text = QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    for (auto &cut : cuts)
        cut.first = text.isEmpty() ? 0 : cut.first % (text.size() + 1);
    std::sort(cuts.begin(), cuts.end());

    MarkdownDocument document;
    qsizetype done = 0;
    for (const auto &[at, flush] : cuts) {
        document.append(QStringView(text).sliced(done, at - done));
        done = at;
        if (flush)
            checkFlush(document);
    }
    document.append(QStringView(text).sliced(done));
    checkFlush(document);

    MarkdownDocument whole;
    whole.setText(text);
    FUZZ_CHECK(sameBlocks(whole.blocks(), document.blocks()));
    return 0;
}
