// What the program reads from servers: the backend's answers (status and body), its rows and users, the "getConfigs"
// answer and preset rows as the screens get them, and the OpenAI-style response records.
//
// Input: one byte choosing the HTTP status, then the body. Every reader takes any body without crashing; what it
// accepts keeps its meaning when handed on (rows keep their fields, the screens' form of a value converts back to
// the same value) and records written back read the same again.
#include "backend/parsehttpclient.h"
#include "chat/aicontrollerconfig.h"
#include "fuzzcheck.h"
#include "jsonvariant.h"
#include "openai/models.h"

#include <QByteArray>

#include <string>

using namespace talvora;

namespace {

// Object keys sorted, so that values can be compared whatever order their maps keep.
nlohmann::json canonical(const Json &value) { return nlohmann::json::parse(value.dump()); }

void answer(int status, const QByteArray &body)
{
    const ParseResponse response = readParseAnswer(status, body, QStringLiteral("Reason"));
    FUZZ_CHECK(response.statusCode == status);
    if (status >= 400)
        FUZZ_CHECK(!response.success);
    if (!response.success) {
        FUZZ_CHECK(response.result.is_null());
        return;
    }
    FUZZ_CHECK(response.result.is_null() == body.trimmed().isEmpty());
}

void row(const Json &object)
{
    const Json row = toRowMap(QStringLiteral("popular"), object);
    FUZZ_CHECK(row.begin().key() == "className" && row["className"] == "popular");
    if (!object.is_object())
        return;
    for (const auto &[key, value] : object.items()) {
        if (key != "className")
            FUZZ_CHECK(row.at(key) == value);
    }
    FUZZ_CHECK(row.size() == object.size() + (object.contains("className") ? 0 : 1));
}

void user(const Json &object)
{
    const ParseUser user = parseUserFromJson(object);
    FUZZ_CHECK(!user.fields.contains("sessionToken"));
    FUZZ_CHECK(user.fields.is_object());
    if (object.is_object() && object.contains("sessionToken") && object["sessionToken"].is_string())
        FUZZ_CHECK(user.sessionToken.toStdString() == object["sessionToken"].get<std::string>());
    (void)user.isDebug();
    (void)user.balance();
    (void)user.emailVerified();
    (void)user.inviteCode();
}

// The "getConfigs" answer and preset rows reach the screens as QVariant values; settings the screens change go back.
void screensForm(const Json &value)
{
    FUZZ_CHECK(canonical(variantToJson(jsonToVariant(value))) == canonical(value));
}

void preset(const Json &object)
{
    const ConfigConversion read = AIControllerConfig::fromJson(object);
    if (read)
        FUZZ_CHECK(AIControllerConfig::fromJson(read.config->toJson()).config->toJson() == read.config->toJson());
}

template <typename Record> void record(const Json &value)
{
    const std::optional<Record> read = Record::fromJson(value);
    if (!read)
        return;
    const Json written = read->toJson();
    const std::optional<Record> again = Record::fromJson(Json::parse(written.dump()));
    FUZZ_CHECK(again);
    FUZZ_CHECK(again->toJson() == written);
}

void records(const Json &value)
{
    record<openai::ChatCompletionChunk>(value);
    record<openai::ImageGenerationResponse>(value);
    record<openai::ChunkChoice>(value);
    record<openai::GeneratedImage>(value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    static const int statuses[] = {200, 201, 204, 301, 400, 401, 404, 500, 502};
    const int status = statuses[data[0] % std::size(statuses)];
    const QByteArray body(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    answer(status, body);

    const Json value = Json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
    if (value.is_discarded())
        return 0;
    row(value);
    user(value);
    screensForm(value);
    preset(value);
    records(value);
    if (value.is_object() && value.contains("results") && value["results"].is_array()) {
        for (const Json &element : value["results"]) {
            row(element);
            preset(element);
        }
    }
    return 0;
}
