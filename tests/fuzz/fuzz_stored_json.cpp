// What the program reads back from a user's box: the configuration list ("windowConfigList", also the shape of the
// server's preset rows), the stored conversations ("messageHistoryRecorder": lists of messages and lists of such
// lists) and single chat messages.
//
// Input: a JSON text. Whatever is accepted is written back the way the program stores it, and reading that again
// gives the same value; the texts written without building a JSON value are exactly what dump() writes.
#include "chat/aicontrollerconfig.h"
#include "chat/chatmessage.h"
#include "fuzzcheck.h"

#include <string>

using namespace talvora;

namespace {

void configuration(const Json &value)
{
    const ConfigConversion read = AIControllerConfig::fromJson(value);
    if (!read)
        return;
    const Json stored = read.config->toJson();
    const ConfigConversion again = AIControllerConfig::fromJson(Json::parse(stored.dump()));
    FUZZ_CHECK(again);
    FUZZ_CHECK(again.config->toJson() == stored);
}

void message(const Json &value)
{
    const std::optional<ChatMessage> read = ChatMessage::fromJson(value);
    if (!read)
        return;
    const std::string text = read->toJsonText();
    FUZZ_CHECK(text == read->toJson().dump());
    FUZZ_CHECK(ChatMessage::fromJson(Json::parse(text)) == read);
}

void conversation(const Json &value)
{
    if (const auto read = conversationFromJson(value)) {
        const std::string text = conversationToJsonText(*read);
        FUZZ_CHECK(text == conversationToJson(*read).dump());
        FUZZ_CHECK(conversationFromJson(Json::parse(text)) == read);
    }
    if (const auto read = conversationsFromJson(value)) {
        const std::string text = conversationsToJsonText(*read);
        FUZZ_CHECK(text == conversationsToJson(*read).dump());
        FUZZ_CHECK(conversationsFromJson(Json::parse(text)) == read);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const Json value = Json::parse(data, data + size, nullptr, false);
    if (value.is_discarded())
        return 0;
    conversation(value);
    configuration(value);
    message(value);
    if (value.is_array() || value.is_object()) {
        for (const Json &element : value) {
            configuration(element);
            message(element);
            conversation(element);
        }
    }
    return 0;
}
