/*
 * Checks SseReader, which is fed a streamed chat completion reply in byte chunks of any size. Each
 * feed returns the records completed so far, an error text when the reply is a refusal JSON body
 * instead of an event stream, and problems for lines it could not read. finish handles whatever is
 * still pending at the end. The helpers build one event, split a reply at chosen offsets and
 * collect what every feed returns, so each case only lists chunks and expected results. Cases
 * cover split lines and split UTF-8 characters, line-end styles, skipped fields, [DONE], refusal
 * bodies and unreadable lines.
 */
#include "openai/ssereader.h"

#include <QTest>

using namespace talvora::openai;

namespace {

// One event line of a streamed reply whose delta carries `content`, ending with the blank line of the protocol.
QByteArray sseEvent(const QByteArray &content, const QByteArray &lineEnd = "\n")
{
    // lineEnd is appended twice, once to end the data line and once as the blank line that ends
    // the event, so CRLF rows get CRLF for both.
    return "data: {\"id\":\"c1\",\"object\":\"chat.completion.chunk\",\"created\":1700000000,\"model\":\"m\","
           "\"choices\":[{\"index\":0,\"delta\":{\"content\":\""
        + content + "\"},\"finish_reason\":null}]}" + lineEnd + lineEnd;
}

// The last choice's content of each record.
QStringList contents(const std::vector<ChatCompletionChunk> &records)
{
    QStringList out;
    for (const auto &record : records)
        out << (record.choices.empty() || !record.choices.back().delta ? QStringLiteral("<none>")
                                                                        : record.choices.back().delta->content);
    return out;
}

// Splits `bytes` at the given offsets.
QList<QByteArray> split(const QByteArray &bytes, QList<int> offsets)
{
    // Offsets must rise. Each part runs from the previous offset up to the next one, and the rest
    // forms the last part: abcdef with {2, 4} gives ab, cd and ef.
    QList<QByteArray> parts;
    int from = 0;
    for (int offset : offsets) {
        parts << bytes.mid(from, offset - from);
        from = offset;
    }
    parts << bytes.mid(from);
    return parts;
}

struct Fed {
    QStringList records;
    QStringList errors;
    QStringList problems;
};

Fed feedAll(SseReader &reader, const QList<QByteArray> &chunks)
{
    Fed fed;
    // Feeds the chunks in order to one reader, so bytes left pending by one chunk carry into the
    // next; finish is not called here.
    for (const QByteArray &chunk : chunks) {
        const SseReader::Result result = reader.feed(chunk);
        fed.records << contents(result.records);
        if (result.errorText)
            fed.errors << *result.errorText;
        fed.problems << result.problems;
    }
    return fed;
}

} // namespace

class TestSseReader : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void chunksToRecords_data();
    void chunksToRecords();
    void refusalInTwoChunks();
    void refusalReportedOnce_data();
    void refusalReportedOnce();
    void usageAfterChoicesIsRead();
    void unreadableLineDropsRestOfItsChunkOnly_data();
    void unreadableLineDropsRestOfItsChunkOnly();
};

void TestSseReader::chunksToRecords_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QStringList>("records");      // after the last chunk
    QTest::addColumn<QString>("pending");          // text waiting for more bytes
    QTest::addColumn<QStringList>("recordsAtEnd"); // after the end of the reply

    const QByteArray two = sseEvent("a") + sseEvent("b");
    // The cut at 20 falls inside the first data line, so that line must be kept until the chunk
    // holding its end arrives.
    QTest::newRow("line split across chunks")
        << split(two, {20, 150}) << QStringList{"a", "b"} << QString() << QStringList{"a", "b"};
    QTest::newRow("every byte its own chunk")
        << split(sseEvent("xyz"), [] {
               QList<int> all;
               for (int i = 1; i < sseEvent("xyz").size(); ++i)
                   all << i;
               return all;
           }())
        << QStringList{"xyz"} << QString() << QStringList{"xyz"};

    const QByteArray twoByte = sseEvent("caf\xc3\xa9!");
    const int e = twoByte.indexOf("\xc3\xa9");
    // The cut falls after the first byte of the two-byte character, so the reader must keep an
    // incomplete UTF-8 sequence until the next chunk instead of decoding it early.
    QTest::newRow("2-byte character split") << split(twoByte, {e + 1}) << QStringList{QStringLiteral("café!")}
                                            << QString() << QStringList{QStringLiteral("café!")};
    const QByteArray threeByte = sseEvent("\xe6\x97\xa5\xe6\x9c\xac"); // 日本
    const int j = threeByte.indexOf("\xe6\x97\xa5");
    // Cuts at j + 1 and j + 2 split the first three-byte character twice, and j + 4 falls after
    // the first byte of the second one.
    QTest::newRow("3-byte character split twice")
        << split(threeByte, {j + 1, j + 2, j + 4}) << QStringList{QStringLiteral("日本")} << QString()
        << QStringList{QStringLiteral("日本")};

    // Blank lines alone close no event with data, so no record appears.
    QTest::newRow("line feeds only") << QList<QByteArray>{"\n", "\n\n\n"} << QStringList() << QString()
                                     << QStringList();
    // The cut at 110 lies inside the first line; CR LF must count as a line end and a blank line
    // just like a lone line feed.
    QTest::newRow("CRLF line ends") << split(sseEvent("a", "\r\n") + sseEvent("b", "\r\n"), {110})
                                    << QStringList{"a", "b"} << QString() << QStringList{"a", "b"};
    // Comment lines and event, id and retry fields are ignored, and an event with no data line
    // gives no record.
    QTest::newRow("comments, event and id lines skipped")
        << QList<QByteArray>{": keep-alive\n\nevent: message\nid: 7\nretry: 100\n" + sseEvent("a"), "event: x\n\n"}
        << QStringList{"a"} << QString() << QStringList{"a"};
    // The space after data: is optional.
    QTest::newRow("data without the blank")
        << QList<QByteArray>{sseEvent("a").replace("data: ", "data:")} << QStringList{"a"} << QString()
        << QStringList{"a"};

    // [DONE] drops the rest of its own chunk, including the event after it, but the next chunk is
    // read as usual.
    QTest::newRow("[DONE] ends the handling of its chunk")
        << QList<QByteArray>{sseEvent("a") + "data: [DONE]\n\n" + sseEvent("dropped"), sseEvent("b")}
        << QStringList{"a", "b"} << QString() << QStringList{"a", "b"};

    // A complete line that ends with neither "}]}" nor "[DONE]" is a whole line all the same: it is not glued to the
    // next one.
    const QByteArray keysReordered = "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"r\"}}],\"id\":\"c\","
                                     "\"object\":\"chat.completion.chunk\",\"created\":1}\n\n";
    QTest::newRow("complete line ending otherwise") << QList<QByteArray>{keysReordered, sseEvent("b")}
                                                    << QStringList{"r", "b"} << QString() << QStringList{"r", "b"};

    // chopped(2) removes both line feeds. The line stays pending and shows in pendingText, and
    // finish reads it as a whole line.
    const QByteArray open = sseEvent("a").chopped(2);
    QTest::newRow("last line without line feed waits, ends the reply whole")
        << QList<QByteArray>{open} << QStringList() << QString::fromUtf8(open) << QStringList{"a"};
    // The second event is cut off after 40 bytes, mid-line. Those bytes stay pending, and finish
    // discards them without a record.
    QTest::newRow("unfinished line broken off at the end is dropped")
        << QList<QByteArray>{sseEvent("a") + sseEvent("b").left(40)} << QStringList{"a"}
        << QString::fromUtf8(sseEvent("b").left(40)) << QStringList{"a"};

    QTest::newRow("bytes that are not UTF-8 become U+FFFD")
        << QList<QByteArray>{sseEvent("x\xffy")} << QStringList{QStringLiteral("x\uFFFDy")} << QString()
        << QStringList{QStringLiteral("x\uFFFDy")};
    // A JSON body whose code differs from the refusal code used below is not reported as an error
    // text. It stays as pending text, and finish makes no record from it.
    QTest::newRow("a JSON body with another code gives nothing")
        << QList<QByteArray>{"{\"code\":101,", "\"error\":\"Object not found.\"}"} << QStringList()
        << QStringLiteral("{\"code\":101,\"error\":\"Object not found.\"}") << QStringList();
}

void TestSseReader::chunksToRecords()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QStringList, records);
    QFETCH(QString, pending);
    QFETCH(QStringList, recordsAtEnd);

    SseReader reader;
    Fed fed = feedAll(reader, chunks);
    QCOMPARE(fed.records, records);
    QCOMPARE(fed.errors, QStringList());
    // pendingText shows the bytes still waiting for a line end after the chunks; after finish it
    // must be empty, whatever was pending.
    QCOMPARE(reader.pendingText(), pending);

    fed.records << contents(reader.finish().records);
    QCOMPARE(fed.records, recordsAtEnd);
    QCOMPARE(reader.pendingText(), QString());
}

void TestSseReader::refusalInTwoChunks()
{
    const QByteArray body = "{\"code\":141,\"error\":\"Your balance is too low — top up first.\"}";
    SseReader reader;

    // The first 17 bytes are not yet a whole JSON object. The reader tries and fails to parse
    // them, records one problem, and reports neither the refusal nor a record until the rest
    // arrives.
    const SseReader::Result first = reader.feed(body.left(17));
    QVERIFY(!first.errorText);
    QVERIFY(first.records.empty());
    QCOMPARE(first.problems.size(), 1); // the failed parse of the first part is logged

    const SseReader::Result second = reader.feed(body.mid(17));
    QVERIFY(second.errorText);
    QCOMPARE(*second.errorText, QString::fromUtf8(body)); // unchanged, non-ASCII included
    QVERIFY(second.records.empty());
    // finish must not turn the refusal into a record.
    QVERIFY(reader.finish().records.empty());
}

// However the refusal body is cut and whatever follows it, it is reported once, with its own text.
void TestSseReader::refusalReportedOnce_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QByteArray>("body");

    const QByteArray body = "{\"code\":141,\"error\":\"Your balance is too low — top up first.\"}";
    // Line feeds, trailing bytes or later chunks after the body must produce neither a second
    // error text nor any record.
    QTest::newRow("then a line feed") << QList<QByteArray>{body, "\n"} << body;
    QTest::newRow("then more bytes in the same chunk") << QList<QByteArray>{body + "\nmore bytes\n"} << body;
    QTest::newRow("in two chunks, then more chunks")
        << QList<QByteArray>{body.left(17), body.mid(17), "\n", "tail", "\n\n"} << body;
    // Braces, brackets and an escaped quote inside the error string, with the code after the
    // error, fed one byte per chunk.
    const QByteArray tricky = "{\"error\":\"a } and a \\\" { [ inside\",\"code\":141}";
    QTest::newRow("brackets and quotes inside its text, byte by byte") << split(tricky, [&] {
        QList<int> all;
        for (int i = 1; i < tricky.size(); ++i)
            all << i;
        return all;
    }()) << tricky;
    // A body spread over several lines and cut into four pieces is still reported whole, line
    // breaks included.
    const QByteArray pretty = "{\n  \"code\": 141,\n  \"error\": \"Top up first.\"\n}";
    QTest::newRow("over several lines, in pieces") << split(pretty, {3, 20, 30}) << pretty;
}

void TestSseReader::refusalReportedOnce()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QByteArray, body);

    SseReader reader;
    Fed fed = feedAll(reader, chunks);
    // Errors from finish count too, so the refusal may be reported during feeding or at the end,
    // but a second report fails the test.
    const SseReader::Result end = reader.finish();
    if (end.errorText)
        fed.errors << *end.errorText;
    QCOMPARE(fed.errors, QStringList{QString::fromUtf8(body)});
    QVERIFY(fed.records.isEmpty());
    QVERIFY(end.records.empty());
}

void TestSseReader::usageAfterChoicesIsRead()
{
    // Lines whose JSON ends with "usage" after "choices", split anywhere, are read whole and keep their usage.
    const QByteArray withUsage = "data: {\"id\":\"c\",\"object\":\"chat.completion.chunk\",\"created\":1,\"choices\":"
                                 "[{\"index\":0,\"delta\":{\"content\":\"u\"},\"finish_reason\":\"stop\"}],"
                                 "\"usage\":{\"prompt_tokens\":11,\"completion_tokens\":7,\"total_tokens\":18}}\n\n";
    const QByteArray reply = sseEvent("a") + withUsage + sseEvent("b") + "data: [DONE]\n\n";
    // Each pass cuts the reply once, at every seventh offset from 1, and feeds the two parts to a
    // fresh reader. No part may yield a problem, and the records must be the same wherever the cut
    // falls.
    for (int cut = 1; cut < reply.size(); cut += 7) {
        SseReader reader;
        std::vector<ChatCompletionChunk> records;
        for (const QByteArray &part : split(reply, {cut})) {
            auto result = reader.feed(part);
            QVERIFY2(result.problems.isEmpty(), qPrintable(result.problems.join('\n')));
            std::move(result.records.begin(), result.records.end(), std::back_inserter(records));
        }
        QCOMPARE(contents(records), (QStringList{"a", "u", "b"}));
        // Only the middle record carries usage; the first must report none.
        QVERIFY(!records[0].usage);
        QVERIFY(records[1].usage);
        QCOMPARE(records[1].usage->promptTokens, qint64(11));
        QCOMPARE(records[1].usage->completionTokens, qint64(7));
        QCOMPARE(records[1].usage->totalTokens, qint64(18));
        QCOMPARE(records[1].choices.back().finishReason, std::optional<QString>(QStringLiteral("stop")));
    }
}

void TestSseReader::unreadableLineDropsRestOfItsChunkOnly_data()
{
    QTest::addColumn<QByteArray>("badLine");
    // Four kinds of bad line: invalid JSON, JSON that is not an object, an object without an id,
    // and a created value written as a real number.
    QTest::newRow("not JSON") << QByteArray("data: {\"id\":\"c\",\n\n");
    QTest::newRow("not an object") << QByteArray("data: [1,2]\n\n");
    QTest::newRow("rejected by the reader (no id)")
        << QByteArray("data: {\"object\":\"chat.completion.chunk\",\"created\":1,\"choices\":[]}\n\n");
    QTest::newRow("rejected by the reader (real created)")
        << QByteArray("data: {\"id\":\"c\",\"object\":\"o\",\"created\":1.0,\"choices\":[]}\n\n");
}

void TestSseReader::unreadableLineDropsRestOfItsChunkOnly()
{
    QFETCH(QByteArray, badLine);
    SseReader reader;
    // The first chunk holds a good event, the bad line and one more event. The bad line gives one
    // problem and drops the event after it, while both events in the second chunk are read as
    // usual.
    const Fed fed = feedAll(reader, {sseEvent("a") + badLine + sseEvent("dropped"), sseEvent("b") + sseEvent("c")});
    QCOMPARE(fed.records, (QStringList{"a", "b", "c"}));
    QCOMPARE(fed.problems.size(), 1);
    QVERIFY2(fed.problems[0].startsWith(QStringLiteral("unhandled error")), qPrintable(fed.problems[0]));
    // An unreadable line is reported as a problem, never as an error text.
    QVERIFY(fed.errors.isEmpty());
}

QTEST_GUILESS_MAIN(TestSseReader)
#include "test_ssereader.moc"
