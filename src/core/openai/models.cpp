/*
 * Converts the client's records to and from nlohmann ordered JSON, so keys come out in the order
 * the writers set them. Each reader first checks that it was given an object, then reads each
 * member through small helpers that put one reason in `error` and stop at the first failure.
 * Nested readers (choices, deltas, usage blocks, pictures) pass the same `error` down, so the
 * innermost reason is the one reported. Writers always emit every key and write null for most
 * absent optionals.
 */
#include "openai/models.h"

#include <limits>

namespace talvora::openai {

namespace {

// QString::toStdString yields UTF-8 bytes, which is the string form nlohmann json works with.
std::string utf8(const QString &text) { return text.toStdString(); }

// Precondition: `value` holds a string. get_ref throws otherwise, so every caller checks is_string
// first.
QString text(const Json &value) { return QString::fromStdString(value.get_ref<const std::string &>()); }

// Records why a reader failed and yields no record.
template <typename T> std::optional<T> failure(QString *error, const QString &reason)
{
    // A null `error` means the caller wants no reason; the failure still shows through the empty
    // result.
    if (error)
        *error = reason;
    return std::nullopt;
}

// Puts the key in double quotes for messages, so index gives "index" with its quotes.
QString keyText(const char *key) { return QStringLiteral("\"%1\"").arg(QLatin1String(key)); }

// The member `key` of an object, or nullptr when it is absent.
const Json *member(const Json &object, const char *key)
{
    // Callers have already checked that `object` is an object, so find looks up the member by
    // name.
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

bool isAbsentOrNull(const Json *value) { return value == nullptr || value->is_null(); }

// A JSON integer that fits 64 signed bits (a real such as 1.0 is no integer).
std::optional<qint64> integer(const Json *value)
{
    // nlohmann marks integers as signed or unsigned, and both pass is_number_integer; reals such
    // as 1.0 do not.
    if (value == nullptr || !value->is_number_integer())
        return std::nullopt;
    if (value->is_number_unsigned()) {
        const auto unsignedValue = value->get<std::uint64_t>();
        // Unsigned values above qint64's maximum, such as 9223372036854775808, are rejected
        // instead of wrapping to a negative number.
        if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return static_cast<qint64>(unsignedValue);
    }
    return value->get<qint64>();
}

// Reads an optional text: absent or null gives `fallback`; any other non-text fails.
bool optionalText(const Json &object, const char *key, std::optional<QString> *out, QString *error)
{
    const Json *value = member(object, key);
    // Absent and null both leave `*out` with no value rather than an empty text.
    if (isAbsentOrNull(value)) {
        *out = std::nullopt;
        return true;
    }
    // On this failure `*out` keeps whatever it held before.
    if (!value->is_string()) {
        if (error)
            *error = keyText(key) + QStringLiteral(" must be a text or null");
        return false;
    }
    *out = text(*value);
    return true;
}

bool requiredText(const Json &object, const char *key, QString *out, QString *error)
{
    const Json *value = member(object, key);
    // Unlike optionalText, a null value fails here as well.
    if (value == nullptr || !value->is_string()) {
        if (error)
            *error = keyText(key) + QStringLiteral(" must be a text");
        return false;
    }
    *out = text(*value);
    return true;
}

bool requiredInteger(const Json &object, const char *key, qint64 *out, QString *error)
{
    // integer() takes nullptr for an absent key, so absence, null, reals and out-of-range numbers
    // all end in the same message.
    const auto value = integer(member(object, key));
    if (!value) {
        if (error)
            *error = keyText(key) + QStringLiteral(" must be an integer");
        return false;
    }
    *out = *value;
    return true;
}

// No value becomes JSON null rather than "", which is what GeneratedImage::toJson writes.
Json optionalJson(const std::optional<QString> &value) { return value ? Json(utf8(*value)) : Json(nullptr); }

QString notAnObject(const char *what) { return QStringLiteral("%1 must be a JSON object").arg(QLatin1String(what)); }

} // namespace

// Each enumeration has a single value, so the argument is never read.
QString wireValue(ChatModel) { return QStringLiteral("gpt-3.5-turbo"); }
QString wireValue(ImageSize) { return QStringLiteral("256x256"); }
QString wireValue(Format) { return QStringLiteral("url"); }
QString toString(ChatModel) { return QStringLiteral("ChatModel.chatGptTurboModel"); }
QString toString(ImageSize) { return QStringLiteral("ImageSize.size256"); }
QString toString(Format) { return QStringLiteral("Format.url"); }

Json ChatCompletionRequest::toJson() const
{
    Json list = Json::array();
    for (const ChatMessage &message : messages) {
        Json object = Json::object();
        // The pairs become keys in their order. A repeated key overwrites the earlier value and
        // keeps the first one's position.
        for (const auto &[key, value] : message)
            object[utf8(key)] = utf8(value);
        list.push_back(std::move(object));
    }
    Json json = Json::object();
    json["model"] = utf8(wireValue(model));
    json["messages"] = std::move(list);
    json["temperature"] = temperature;
    json["top_p"] = topP;
    json["n"] = n;
    json["stream"] = stream;
    // An unset stop is written as null instead of being left out, so the request always has all
    // its keys.
    json["stop"] = stop ? *stop : Json(nullptr);
    json["max_tokens"] = maxTokens;
    json["presence_penalty"] = presencePenalty;
    json["frequency_penalty"] = frequencyPenalty;
    // Written even when empty.
    json["user"] = utf8(user);
    return json;
}

Json ImageGenerationRequest::toJson() const
{
    Json json = Json::object();
    json["prompt"] = utf8(prompt);
    json["n"] = n;
    json["size"] = utf8(wireValue(size));
    json["response_format"] = utf8(wireValue(responseFormat));
    json["user"] = utf8(user);
    return json;
}

std::optional<ChatDelta> ChatDelta::fromJson(const Json &json, QString *error)
{
    if (!json.is_object())
        return failure<ChatDelta>(error, notAnObject("a delta"));
    std::optional<QString> role;
    std::optional<QString> content;
    // The checks short-circuit: a bad "role" leaves "content" unread, and the reason names "role".
    if (!optionalText(json, "role", &role, error) || !optionalText(json, "content", &content, error))
        return std::nullopt;
    // Absent or null fields become empty texts, so a delta cannot tell null from "".
    return ChatDelta{role.value_or(QString()), content.value_or(QString())};
}

Json ChatDelta::toJson() const
{
    Json json = Json::object();
    json["role"] = utf8(role);
    json["content"] = utf8(content);
    return json;
}

std::optional<TokenUsage> TokenUsage::fromJson(const Json &json, QString *error)
{
    if (!json.is_object())
        return failure<TokenUsage>(error, notAnObject("a usage block"));
    TokenUsage usage;
    // The order of the checks decides the reason: a block missing both keys reports
    // "prompt_tokens".
    if (!requiredInteger(json, "prompt_tokens", &usage.promptTokens, error)
        || !requiredInteger(json, "total_tokens", &usage.totalTokens, error))
        return std::nullopt;
    const Json *completion = member(json, "completion_tokens");
    // Absent or null keeps the default 0; any other non-integer fails the block.
    if (!isAbsentOrNull(completion)) {
        const auto value = integer(completion);
        if (!value)
            return failure<TokenUsage>(error, QStringLiteral("\"completion_tokens\" must be an integer or null"));
        usage.completionTokens = *value;
    }
    return usage;
}

Json TokenUsage::toJson() const
{
    Json json = Json::object();
    json["prompt_tokens"] = promptTokens;
    json["completion_tokens"] = completionTokens;
    json["total_tokens"] = totalTokens;
    return json;
}

std::optional<ChunkChoice> ChunkChoice::fromJson(const Json &json, QString *error)
{
    if (!json.is_object())
        return failure<ChunkChoice>(error, notAnObject("a choice"));
    ChunkChoice choice;
    if (!requiredInteger(json, "index", &choice.index, error))
        return std::nullopt;
    const Json *delta = member(json, "delta");
    // A delta that is present but is not an object fails the whole choice through ChatDelta's own
    // object check.
    if (!isAbsentOrNull(delta)) {
        auto read = ChatDelta::fromJson(*delta, error);
        if (!read)
            return std::nullopt;
        choice.delta = std::move(read);
    }
    if (!optionalText(json, "finish_reason", &choice.finishReason, error))
        return std::nullopt;
    return choice;
}

Json ChunkChoice::toJson() const
{
    Json json = Json::object();
    json["index"] = index;
    json["delta"] = delta ? delta->toJson() : Json(nullptr);
    // A missing finish reason is written as "" rather than null, so reading it back gives an empty
    // text, not none.
    json["finish_reason"] = utf8(finishReason.value_or(QString()));
    return json;
}

std::optional<ChatCompletionChunk> ChatCompletionChunk::fromJson(const Json &json, QString *error)
{
    if (!json.is_object())
        return failure<ChatCompletionChunk>(error, notAnObject("a chunk"));
    ChatCompletionChunk chunk;
    if (!requiredText(json, "id", &chunk.id, error) || !requiredText(json, "object", &chunk.object, error)
        || !requiredInteger(json, "created", &chunk.created, error))
        return std::nullopt;
    const Json *choices = member(json, "choices");
    // An empty list is accepted; a missing list, or a value that is not a list, is not.
    if (choices == nullptr || !choices->is_array())
        return failure<ChatCompletionChunk>(error, QStringLiteral("\"choices\" must be a list"));
    chunk.choices.reserve(choices->size());
    // The first bad choice fails the whole chunk; no partial list is returned.
    for (const Json &element : *choices) {
        auto choice = ChunkChoice::fromJson(element, error);
        if (!choice)
            return std::nullopt;
        chunk.choices.push_back(std::move(*choice));
    }
    const Json *usage = member(json, "usage");
    // A usage value that is present and not an object fails the chunk.
    if (!isAbsentOrNull(usage)) {
        auto read = TokenUsage::fromJson(*usage, error);
        if (!read)
            return std::nullopt;
        chunk.usage = *read;
    }
    return chunk;
}

Json ChatCompletionChunk::toJson() const
{
    Json list = Json::array();
    for (const ChunkChoice &choice : choices)
        list.push_back(choice.toJson());
    Json json = Json::object();
    json["id"] = utf8(id);
    json["object"] = utf8(object);
    json["created"] = created;
    json["choices"] = std::move(list);
    json["usage"] = usage ? usage->toJson() : Json(nullptr);
    return json;
}

std::optional<GeneratedImage> GeneratedImage::fromJson(const Json &json, QString *error)
{
    if (!json.is_object())
        return failure<GeneratedImage>(error, notAnObject("a picture"));
    GeneratedImage image;
    if (!optionalText(json, "url", &image.url, error) || !optionalText(json, "b64_json", &image.b64Json, error))
        return std::nullopt;
    return image;
}

Json GeneratedImage::toJson() const
{
    Json json = Json::object();
    json["url"] = optionalJson(url);
    json["b64_json"] = optionalJson(b64Json);
    return json;
}

std::optional<ImageGenerationResponse> ImageGenerationResponse::fromJson(const Json &json, QString *error)
{
    if (!json.is_object())
        return failure<ImageGenerationResponse>(error, notAnObject("an image response"));
    ImageGenerationResponse response;
    const Json *created = member(json, "created");
    if (!isAbsentOrNull(created)) {
        // integer() gives no value for a non-integer, and the check below uses that as the failure
        // test.
        response.created = integer(created);
        if (!response.created)
            return failure<ImageGenerationResponse>(error, QStringLiteral("\"created\" must be an integer or null"));
    }
    const Json *data = member(json, "data");
    if (!isAbsentOrNull(data)) {
        if (!data->is_array())
            return failure<ImageGenerationResponse>(error, QStringLiteral("\"data\" must be a list or null"));
        response.data.reserve(data->size());
        for (const Json &element : *data) {
            auto image = GeneratedImage::fromJson(element, error);
            if (!image)
                return std::nullopt;
            response.data.push_back(std::move(*image));
        }
    }
    return response;
}

Json ImageGenerationResponse::toJson() const
{
    Json list = Json::array();
    for (const GeneratedImage &image : data)
        list.push_back(image.toJson());
    Json json = Json::object();
    json["created"] = created ? Json(*created) : Json(nullptr);
    // An absent or null "data" that was read as no pictures is written back as [], not null.
    json["data"] = std::move(list);
    return json;
}

QString ApiRequestError::toString() const
{
    // For example, statusCode 404 and message x give "\nstatus code :404  message :x\n". With no
    // status the code reads null.
    const QString status = statusCode ? QString::number(*statusCode) : QStringLiteral("null");
    return QStringLiteral("\nstatus code :%1  message :%2\n").arg(status, message);
}

} // namespace talvora::openai
