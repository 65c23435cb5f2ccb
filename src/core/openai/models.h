#pragma once

#include <QMetaType>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <utility>
#include <vector>

// The data of the OpenAI-style client: requests turned into JSON, responses read from JSON, the enumerations that
// fix the wire values, and the error of a failed image request. Plain values: built, read and dropped.
//
// Readers (`fromJson`) are strict and fail whole: they yield nothing (and the reason in `error`) instead of a
// partial record, and never throw.
namespace talvora::openai {

using Json = nlohmann::ordered_json;

enum class ChatModel { chatGptTurboModel };
enum class ImageSize { size256 };
enum class Format { url };

// The value sent on the wire: "gpt-3.5-turbo", "256x256", "url".
QString wireValue(ChatModel model);
QString wireValue(ImageSize size);
QString wireValue(Format format);
// The text form: the enumeration's name, a point and the value's name, e.g. "ChatModel.chatGptTurboModel".
QString toString(ChatModel model);
QString toString(ImageSize size);
QString toString(Format format);

// One chat message: text pairs in order (the conversation passes "role" and "content").
using ChatMessage = std::vector<std::pair<QString, QString>>;

struct ChatCompletionRequest {
    ChatModel model = ChatModel::chatGptTurboModel;
    std::vector<ChatMessage> messages;
    double temperature = 0.3;
    double topP = 1.0;
    int n = 1;
    bool stream = false;
    std::optional<Json> stop; // never given by the program: written as null
    int maxTokens = 500;
    double presencePenalty = 0.0;
    double frequencyPenalty = 0.0;
    QString user;

    // All eleven keys in their fixed order: "model", "messages", "temperature", "top_p", "n", "stream", "stop",
    // "max_tokens", "presence_penalty", "frequency_penalty", "user". Reals stay reals (1.0 is written "1.0").
    Json toJson() const;
};

struct ImageGenerationRequest {
    QString prompt;
    int n = 1;
    ImageSize size = ImageSize::size256;
    Format responseFormat = Format::url;
    QString user;

    // "prompt", "n", "size", "response_format", "user", in this order.
    Json toJson() const;
};

struct ChatDelta {
    QString role;
    QString content;

    // "role" and "content" default to "" when absent or null; a present value must be a text.
    static std::optional<ChatDelta> fromJson(const Json &json, QString *error = nullptr);
    Json toJson() const;
};

struct TokenUsage {
    qint64 promptTokens = 0;
    qint64 completionTokens = 0;
    qint64 totalTokens = 0;

    // "prompt_tokens" and "total_tokens" must be integers; "completion_tokens" defaults to 0 when absent or null.
    static std::optional<TokenUsage> fromJson(const Json &json, QString *error = nullptr);
    Json toJson() const;
};

struct ChunkChoice {
    qint64 index = 0;
    std::optional<ChatDelta> delta;
    std::optional<QString> finishReason;

    // "index" an integer; "delta" absent or null gives none; "finish_reason" a text or null.
    static std::optional<ChunkChoice> fromJson(const Json &json, QString *error = nullptr);
    // "delta" null when there is none, "finish_reason" "" when there is none.
    Json toJson() const;
};

// One streamed event of a chat-completion reply.
struct ChatCompletionChunk {
    QString id;
    QString object;
    qint64 created = 0;
    std::vector<ChunkChoice> choices;
    std::optional<TokenUsage> usage;

    // "id" and "object" texts, "created" an integer, "choices" a list of objects (may be empty), "usage" absent,
    // null or an object.
    static std::optional<ChatCompletionChunk> fromJson(const Json &json, QString *error = nullptr);
    // "usage" null when there is none.
    Json toJson() const;
};

struct GeneratedImage {
    std::optional<QString> url;
    std::optional<QString> b64Json;

    // "url" and "b64_json" each a text or null.
    static std::optional<GeneratedImage> fromJson(const Json &json, QString *error = nullptr);
    Json toJson() const;
};

struct ImageGenerationResponse {
    std::optional<qint64> created;
    std::vector<GeneratedImage> data;

    // "created" an integer or null; "data" absent or null gives no pictures, else a list of objects.
    static std::optional<ImageGenerationResponse> fromJson(const Json &json, QString *error = nullptr);
    Json toJson() const;
};

// The failure of an image request's HTTP exchange.
struct ApiRequestError {
    QString message;
    std::optional<int> statusCode; // absent when no reply came

    // "\nstatus code :<code or null>  message :<message>\n"
    QString toString() const;
};

} // namespace talvora::openai

Q_DECLARE_METATYPE(talvora::openai::ChatCompletionChunk)
