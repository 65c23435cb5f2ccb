/*
 * Checks the JSON models for chat-completion and image-generation calls: the wire strings and
 * names of the enums, the exact text of the request toJson output, and the fromJson readers for
 * streamed chunks and image responses. Each reader case parses the input, then either expects a
 * null result with a non-empty error, or writes the record back with toJson and compares the text,
 * so defaults for absent or null fields become visible. Comparing dumped text makes key order and
 * number form, 1.0 against 1, part of every check. ApiRequestError's text form is checked with a
 * status and without one.
 */
#include "openai/models.h"

#include <QTest>

using namespace talvora::openai;

namespace {

// The byte range is passed, so the length comes from size() rather than from a terminator.
Json parse(const QByteArray &text) { return Json::parse(text.constData(), text.constData() + text.size()); }

// Compact output without spaces, which is how every expected string in this file is written.
QString dumped(const Json &json) { return QString::fromStdString(json.dump()); }

// Inserts role before content; what order they come out in is up to ChatMessage.
ChatMessage message(const QString &role, const QString &content)
{
    return {{QStringLiteral("role"), role}, {QStringLiteral("content"), content}};
}

} // namespace

class TestOpenAIModels : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void enumerations();
    void chatRequestJson_data();
    void chatRequestJson();
    void imageRequestJson();
    void chunkFromJson_data();
    void chunkFromJson();
    void imageResponseFromJson_data();
    void imageResponseFromJson();
    void apiRequestErrorText();
};

void TestOpenAIModels::enumerations()
{
    // wireValue gives the string sent over the wire, while toString gives the "Type.member" form.
    QCOMPARE(wireValue(ChatModel::chatGptTurboModel), QStringLiteral("gpt-3.5-turbo"));
    QCOMPARE(wireValue(ImageSize::size256), QStringLiteral("256x256"));
    QCOMPARE(wireValue(Format::url), QStringLiteral("url"));
    QCOMPARE(toString(ChatModel::chatGptTurboModel), QStringLiteral("ChatModel.chatGptTurboModel"));
    QCOMPARE(toString(ImageSize::size256), QStringLiteral("ImageSize.size256"));
    QCOMPARE(toString(Format::url), QStringLiteral("Format.url"));
}

// Only the three reals change between rows; model, n, stream, stop, max_tokens, frequency_penalty
// and user come from a default-built ChatCompletionRequest.
void TestOpenAIModels::chatRequestJson_data()
{
    QTest::addColumn<double>("temperature");
    QTest::addColumn<double>("topP");
    QTest::addColumn<double>("presencePenalty");
    QTest::addColumn<QString>("expected");

    // The exact text: every key, in order, "stop" null, reals written as reals.
    QTest::newRow("defaults") << 0.3 << 1.0 << 0.0
                              << QStringLiteral(
                                     "{\"model\":\"gpt-3.5-turbo\",\"messages\":[{\"role\":\"system\",\"content\":\"Be brief.\"},"
                                     "{\"content\":\"Hi ✅\",\"role\":\"user\"}],\"temperature\":0.3,\"top_p\":1.0,\"n\":1,"
                                     "\"stream\":false,\"stop\":null,\"max_tokens\":500,\"presence_penalty\":0.0,"
                                     "\"frequency_penalty\":0.0,\"user\":\"\"}");
    // 1.0 and 2.0 must keep their decimal point, unlike the integers n and max_tokens.
    QTest::newRow("whole reals stay reals") << 1.0 << 0.95 << 2.0
                                            << QStringLiteral(
                                                   "{\"model\":\"gpt-3.5-turbo\",\"messages\":[{\"role\":\"system\",\"content\":"
                                                   "\"Be brief.\"},{\"content\":\"Hi ✅\",\"role\":\"user\"}],"
                                                   "\"temperature\":1.0,\"top_p\":0.95,\"n\":1,\"stream\":false,"
                                                   "\"stop\":null,\"max_tokens\":500,\"presence_penalty\":2.0,"
                                                   "\"frequency_penalty\":0.0,\"user\":\"\"}");
}

void TestOpenAIModels::chatRequestJson()
{
    QFETCH(double, temperature);
    QFETCH(double, topP);
    QFETCH(double, presencePenalty);
    QFETCH(QString, expected);

    // The second message is built content-first; its expected text keeps that order, while the
    // first keeps role first.
    ChatCompletionRequest request;
    // A message's pairs keep the map's order, whatever it is.
    request.messages = {message(QStringLiteral("system"), QStringLiteral("Be brief.")),
                        {{QStringLiteral("content"), QStringLiteral("Hi ✅")}, {QStringLiteral("role"), QStringLiteral("user")}}};
    request.temperature = temperature;
    request.topP = topP;
    request.presencePenalty = presencePenalty;
    QCOMPARE(dumped(request.toJson()), expected);
}

// Only the prompt is set: n 1, size 256x256, url format and an empty user all come from the
// defaults, with prompt written first.
void TestOpenAIModels::imageRequestJson()
{
    ImageGenerationRequest request;
    request.prompt = QStringLiteral("a red fox");
    QCOMPARE(dumped(request.toJson()),
             QStringLiteral("{\"prompt\":\"a red fox\",\"n\":1,\"size\":\"256x256\",\"response_format\":\"url\",\"user\":\"\"}"));
}

void TestOpenAIModels::chunkFromJson_data()
{
    QTest::addColumn<QByteArray>("input");
    // An empty readBack makes chunkFromJson take its failure branch.
    QTest::addColumn<QString>("readBack"); // the record's own JSON; empty: the reader must fail

    // Shared by the rows where usage is absent or null, since both come back as "usage":null.
    const QString noChoices = QStringLiteral("{\"id\":\"c\",\"object\":\"o\",\"created\":5,\"choices\":[],\"usage\":null}");
    // The input's "model" is read but not written back: the readBack has no such key.
    QTest::newRow("full chunk")
        << QByteArray("{\"id\":\"c\",\"object\":\"chat.completion.chunk\",\"created\":1700000000,\"model\":\"m\",\"choices\":"
                      "[{\"index\":0,\"delta\":{\"role\":\"assistant\",\"content\":\"Hi\"},\"finish_reason\":\"stop\"}],"
                      "\"usage\":{\"prompt_tokens\":3,\"completion_tokens\":2,\"total_tokens\":5}}")
        << QStringLiteral("{\"id\":\"c\",\"object\":\"chat.completion.chunk\",\"created\":1700000000,\"choices\":"
                          "[{\"index\":0,\"delta\":{\"role\":\"assistant\",\"content\":\"Hi\"},\"finish_reason\":\"stop\"}],"
                          "\"usage\":{\"prompt_tokens\":3,\"completion_tokens\":2,\"total_tokens\":5}}");
    QTest::newRow("choices empty, usage absent")
        << QByteArray("{\"id\":\"c\",\"object\":\"o\",\"created\":5,\"choices\":[]}") << noChoices;
    QTest::newRow("usage null") << QByteArray("{\"id\":\"c\",\"object\":\"o\",\"created\":5,\"choices\":[],\"usage\":null}")
                                << noChoices;
    // A missing completion_tokens becomes 0, while a missing prompt_tokens fails the chunk.
    QTest::newRow("usage without completion_tokens")
        << QByteArray("{\"id\":\"c\",\"object\":\"o\",\"created\":5,\"choices\":[],\"usage\":{\"prompt_tokens\":4,\"total_tokens\":4}}")
        << QStringLiteral("{\"id\":\"c\",\"object\":\"o\",\"created\":5,\"choices\":[],\"usage\":"
                          "{\"prompt_tokens\":4,\"completion_tokens\":0,\"total_tokens\":4}}");
    // An empty delta gets empty role and content, and a null finish_reason becomes an empty text.
    QTest::newRow("empty delta, null finish_reason")
        << QByteArray("{\"id\":\"c\",\"object\":\"o\",\"created\":5,\"choices\":[{\"index\":1,\"delta\":{},\"finish_reason\":null}]}")
        << QStringLiteral("{\"id\":\"c\",\"object\":\"o\",\"created\":5,\"choices\":[{\"index\":1,\"delta\":"
                          "{\"role\":\"\",\"content\":\"\"},\"finish_reason\":\"\"}],\"usage\":null}");
    // A choice without delta keeps delta null, whereas null role and content inside a delta become
    // empty texts.
    QTest::newRow("no delta, null role and content")
        << QByteArray("{\"id\":\"c\",\"object\":\"o\",\"created\":5,\"choices\":[{\"index\":0},"
                      "{\"index\":1,\"delta\":{\"role\":null,\"content\":null}}]}")
        << QStringLiteral("{\"id\":\"c\",\"object\":\"o\",\"created\":5,\"choices\":[{\"index\":0,\"delta\":null,"
                          "\"finish_reason\":\"\"},{\"index\":1,\"delta\":{\"role\":\"\",\"content\":\"\"},\"finish_reason\":\"\"}],"
                          "\"usage\":null}");

    // An empty QString marks a row that must fail.
    const QString fails;
    QTest::newRow("no id") << QByteArray("{\"object\":\"o\",\"created\":5,\"choices\":[]}") << fails;
    QTest::newRow("id not a text") << QByteArray("{\"id\":1,\"object\":\"o\",\"created\":5,\"choices\":[]}") << fails;
    QTest::newRow("no object") << QByteArray("{\"id\":\"c\",\"created\":5,\"choices\":[]}") << fails;
    // created must be an integer: the real 1.0 and the text "5" both fail even though they hold
    // the same kind of number.
    QTest::newRow("created a real") << QByteArray("{\"id\":\"c\",\"object\":\"o\",\"created\":1.0,\"choices\":[]}") << fails;
    QTest::newRow("created a text") << QByteArray("{\"id\":\"c\",\"object\":\"o\",\"created\":\"5\",\"choices\":[]}") << fails;
    // Even the largest unsigned 64-bit value is refused.
    QTest::newRow("created beyond 64 bits")
        << QByteArray("{\"id\":\"c\",\"object\":\"o\",\"created\":18446744073709551615,\"choices\":[]}") << fails;
    QTest::newRow("no choices") << QByteArray("{\"id\":\"c\",\"object\":\"o\",\"created\":5}") << fails;
    QTest::newRow("choices null") << QByteArray("{\"id\":\"c\",\"object\":\"o\",\"created\":5,\"choices\":null}") << fails;
    QTest::newRow("choice not an object") << QByteArray("{\"id\":\"c\",\"object\":\"o\",\"created\":5,\"choices\":[1]}")
                                          << fails;
    QTest::newRow("index missing") << QByteArray("{\"id\":\"c\",\"object\":\"o\",\"created\":5,\"choices\":[{\"delta\":{}}]}")
                                   << fails;
    QTest::newRow("index a real")
        << QByteArray("{\"id\":\"c\",\"object\":\"o\",\"created\":5,\"choices\":[{\"index\":0.0}]}") << fails;
    QTest::newRow("delta not an object")
        << QByteArray("{\"id\":\"c\",\"object\":\"o\",\"created\":5,\"choices\":[{\"index\":0,\"delta\":\"x\"}]}") << fails;
    QTest::newRow("content not a text")
        << QByteArray("{\"id\":\"c\",\"object\":\"o\",\"created\":5,\"choices\":[{\"index\":0,\"delta\":{\"content\":5}}]}")
        << fails;
    QTest::newRow("finish_reason not a text")
        << QByteArray("{\"id\":\"c\",\"object\":\"o\",\"created\":5,\"choices\":[{\"index\":0,\"finish_reason\":0}]}") << fails;
    // The first choice is valid, but one bad entry fails the whole chunk rather than dropping that
    // choice.
    QTest::newRow("bad second choice fails the whole chunk")
        << QByteArray("{\"id\":\"c\",\"object\":\"o\",\"created\":5,\"choices\":[{\"index\":0},{\"index\":\"1\"}]}") << fails;
    QTest::newRow("usage not an object")
        << QByteArray("{\"id\":\"c\",\"object\":\"o\",\"created\":5,\"choices\":[],\"usage\":[]}") << fails;
    QTest::newRow("usage without prompt_tokens")
        << QByteArray("{\"id\":\"c\",\"object\":\"o\",\"created\":5,\"choices\":[],\"usage\":{\"total_tokens\":4}}") << fails;
    QTest::newRow("completion_tokens a real")
        << QByteArray("{\"id\":\"c\",\"object\":\"o\",\"created\":5,\"choices\":[],\"usage\":"
                      "{\"prompt_tokens\":1,\"completion_tokens\":1.5,\"total_tokens\":4}}")
        << fails;
    // The top level must be an object; an array fails even though it holds one.
    QTest::newRow("not an object") << QByteArray("[{\"id\":\"c\"}]") << fails;
}

void TestOpenAIModels::chunkFromJson()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, readBack);

    QString error;
    const auto chunk = ChatCompletionChunk::fromJson(parse(input), &error);
    if (readBack.isEmpty()) {
        // When a chunk comes back where failure was expected, its read-back text is shown as the
        // failure message.
        QVERIFY2(!chunk, chunk ? qPrintable(dumped(chunk->toJson())) : "");
        QVERIFY(!error.isEmpty());
    } else {
        // When reading fails unexpectedly, the reader's error text is shown.
        QVERIFY2(chunk, qPrintable(error));
        QCOMPARE(dumped(chunk->toJson()), readBack);
    }
}

void TestOpenAIModels::imageResponseFromJson_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("readBack"); // empty: the reader must fail

    // Each picture is written url first and then b64_json, with a missing or null member written
    // as null.
    QTest::newRow("pictures") << QByteArray("{\"created\":1700000000,\"data\":[{\"url\":\"http://x/1.png\"},"
                                            "{\"b64_json\":\"iVBO\",\"url\":null}]}")
                              << QStringLiteral("{\"created\":1700000000,\"data\":[{\"url\":\"http://x/1.png\","
                                                "\"b64_json\":null},{\"url\":null,\"b64_json\":\"iVBO\"}]}");
    // A missing or null data becomes an empty list instead of failing.
    QTest::newRow("no data") << QByteArray("{\"created\":1}") << QStringLiteral("{\"created\":1,\"data\":[]}");
    QTest::newRow("data null") << QByteArray("{\"created\":1,\"data\":null}")
                               << QStringLiteral("{\"created\":1,\"data\":[]}");
    // Unlike a chunk, an image response needs no members: an empty object reads with created null.
    QTest::newRow("created null, empty object") << QByteArray("{}")
                                                << QStringLiteral("{\"created\":null,\"data\":[]}");
    const QString fails;
    // A present created must still be an integer; 1.0 fails.
    QTest::newRow("created a real") << QByteArray("{\"created\":1.0,\"data\":[]}") << fails;
    QTest::newRow("data not a list") << QByteArray("{\"data\":{\"url\":\"u\"}}") << fails;
    QTest::newRow("picture not an object") << QByteArray("{\"data\":[\"u\"]}") << fails;
    QTest::newRow("url not a text") << QByteArray("{\"data\":[{\"url\":7}]}") << fails;
    QTest::newRow("not an object") << QByteArray("\"data\"") << fails;
}

void TestOpenAIModels::imageResponseFromJson()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, readBack);

    QString error;
    const auto response = ImageGenerationResponse::fromJson(parse(input), &error);
    if (readBack.isEmpty()) {
        QVERIFY2(!response, response ? qPrintable(dumped(response->toJson())) : "");
        QVERIFY(!error.isEmpty());
    } else {
        QVERIFY2(response, qPrintable(error));
        QCOMPARE(dumped(response->toJson()), readBack);
    }
}

void TestOpenAIModels::apiRequestErrorText()
{
    // The text is framed by newlines, and an absent status prints as "null".
    QCOMPARE((ApiRequestError{QStringLiteral("bad gateway"), 502}).toString(),
             QStringLiteral("\nstatus code :502  message :bad gateway\n"));
    QCOMPARE((ApiRequestError{QStringLiteral("no reply"), std::nullopt}).toString(),
             QStringLiteral("\nstatus code :null  message :no reply\n"));
}

QTEST_GUILESS_MAIN(TestOpenAIModels)
#include "test_openaimodels.moc"
