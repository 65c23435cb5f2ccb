/*
 * Builds chat and image requests from a controller's conversation and settings, sends them through
 * an OpenAIApi and writes each outcome back to the controller by message id. A chat request
 * creates a ChatExchange, a child QObject holding the user message id, the reply placeholder id
 * and the stream. The stream's chunk, error and finished signals go to lambdas whose context
 * object is that exchange, so they stop once it is deleted. The finished handler disconnects the
 * stream, marks an exchange that got neither text nor an earlier failure mark, deletes the
 * exchange later and lowers the active-request count. An image request lowers the count after its
 * awaited answer, if the service still exists.
 */
#include "openaiservice.h"

#include "authservice.h"
#include "backend/parseclient.h"
#include "chat/gptsingleaicontroller.h"
#include "i18n/apptranslations.h"
#include "locator.h"
#include "openai/openaiclient.h"

#include <QLoggingCategory>
#include <QPointer>

#include <cmath>
#include <limits>

namespace talvora {

namespace {

Q_LOGGING_CATEGORY(lcOpenAIService, "talvora.openai.service")

using namespace std::chrono_literals;
using openai::ChatCompletionChunk;
using openai::ChatCompletionStream;
using openai::StreamError;

// The program's OpenAI-style client.
class ClientApi : public OpenAIApi {
public:
    // Every ClientApi hands the one shared client instance to buildOpenAIClient with the service's
    // time-outs; each member below forwards to that same instance.
    ClientApi() { openai::buildOpenAIClient(client(), OpenAIService::httpTimeouts()); }

    std::shared_ptr<ChatCompletionStream> onChatCompletionSSE(const openai::ChatCompletionRequest &request,
                                                              const QString &sessionToken) override
    {
        return client().onChatCompletionSSE(request, sessionToken);
    }
    // Not a coroutine of its own: the client's task does not refer to this object.
    QCoro::Task<openai::ApiResult<openai::ImageGenerationResponse>> createImage(
        openai::ImageGenerationRequest request) override
    {
        return client().createImage(std::move(request));
    }
    void cancel() override { client().cancel(); }

private:
    static openai::OpenAIClient &client() { return openai::OpenAIClient::instance(); }
};

// The session token of the backend client's current user (kept from the stored login), else of the signed-in user
// of AuthService; empty when nobody is signed in (the proxy then refuses the request).
QString backendSessionToken()
{
    // tryFind can give null when a service is not registered, so each lookup is checked before it
    // is used.
    const ServiceLocator &locator = ServiceLocator::instance();
    if (const auto *parse = locator.tryFind<ParseClient>(); parse && parse->currentUser())
        return parse->currentUser()->sessionToken;
    if (const auto *auth = locator.tryFind<AuthService>(); auth && auth->user())
        return auth->user()->sessionToken;
    return {};
}

// Reads the request settings of a "parameterlist"; the first wrongly typed value is kept as the error.
class SettingsReader {
public:
    // Keeps only a reference, so the list must outlive the reader; chatRequest uses it within its
    // own call.
    explicit SettingsReader(const nlohmann::ordered_json &list)
        : m_list(list)
    {
    }

    const QString &error() const { return m_error; }

    // A missing key, a null value, a list that is not an object or an earlier error all give the
    // fallback without recording anything new.
    double real(const char *key, double fallback)
    {
        const nlohmann::ordered_json *value = find(key);
        if (!value)
            return fallback;
        // A whole number written without a fraction (1) is the real 1.0: JSON has one kind of number, and the
        // backend gives back 1.0 as 1.
        if (value->is_number())
            return value->get<double>();
        fail(key, "a number", *value);
        return fallback;
    }

    // Example: 500 gives 500, -1 gives -1, 2.0 gives 2; 2.5, "5", true and 3000000000 (above
    // 2147483647) all fail and give the fallback.
    int integer(const char *key, int fallback)
    {
        const nlohmann::ordered_json *value = find(key);
        if (!value)
            return fallback;
        // A parsed non-negative integer is stored by nlohmann as unsigned and a negative one as
        // signed, so each stored kind is range-checked on its own.
        if (value->is_number_unsigned()) {
            const auto number = value->get<std::uint64_t>();
            if (number <= std::uint64_t(std::numeric_limits<int>::max()))
                return int(number);
        } else if (value->is_number_integer()) {
            const auto number = value->get<std::int64_t>();
            if (number >= std::numeric_limits<int>::min() && number <= std::numeric_limits<int>::max())
                return int(number);
        } else if (value->is_number_float()) {
            const double number = value->get<double>();
            // A real counts only when finite, whole and within int's range: 2.0 passes, while 2.5,
            // NaN or 1e10 fall through to fail.
            if (std::isfinite(number) && std::trunc(number) == number && number >= std::numeric_limits<int>::min() &&
                number <= std::numeric_limits<int>::max())
                return int(number);
        }
        fail(key, "a whole number", *value);
        return fallback;
    }

private:
    const nlohmann::ordered_json *find(const char *key) const
    {
        // After the first error every lookup returns null, so later settings take their defaults
        // and only the first error's text is kept; a list that is not an object (null, an array)
        // makes every setting its default with no error.
        if (!m_error.isEmpty() || !m_list.is_object())
            return nullptr;
        const auto it = m_list.find(key);
        // A key present with a JSON null counts as absent.
        return it == m_list.end() || it->is_null() ? nullptr : &*it;
    }

    void fail(const char *key, const char *expected, const nlohmann::ordered_json &value)
    {
        // The expected kind is translated on its own, and the wrong value is shown as its JSON
        // dump, so a string appears with its quotes.
        m_error = translate(QStringLiteral("The request setting \"%1\" must be %2, not %3."))
                      .arg(QLatin1String(key), translate(QLatin1String(expected)),
                           QString::fromStdString(value.dump()));
    }

    const nlohmann::ordered_json &m_list;
    QString m_error;
};

} // namespace

// One chat request in flight: the ids of its messages and its stream. A child of the service; it goes when the
// stream has finished (or with the service).
class OpenAIService::ChatExchange : public QObject {
public:
    // Parented to the service so exchanges still streaming go with it; the controller is held
    // through a QPointer since the window may close first.
    ChatExchange(OpenAIService *service, GPTSingleAIController &controller, MessageId userMessage, MessageId reply)
        : QObject(service)
        , controller(&controller)
        , userMessage(userMessage)
        , reply(reply)
    {
    }

    // Marks the exchange failed, unless its user message is gone.
    void markFailed(const QString &errorText)
    {
        // marked is set even when the controller finds no messages to mark, so the finished
        // handler does not try to mark the same exchange again.
        marked = true;
        if (!controller || !controller->markExchangeFailed(userMessage, reply, errorText))
            qCInfo(lcOpenAIService).noquote() << "the failed request's messages are gone; nothing is marked";
    }

    void append(const QString &text)
    {
        // gotText is set even when the text cannot be written, so a reply whose placeholder
        // vanished is not later reported as an empty answer; only the first dropped piece is
        // logged.
        gotText = true;
        if (controller && controller->appendStreamDelta(reply, text))
            return;
        if (!dropping) {
            dropping = true;
            qCInfo(lcOpenAIService).noquote() << "the reply's message is gone; the rest of the reply is dropped";
        }
    }

    QPointer<GPTSingleAIController> controller;
    const MessageId userMessage;
    const MessageId reply;
    // Keeps the stream alive as long as the exchange lives; the connections use the raw pointer
    // taken from it.
    std::shared_ptr<ChatCompletionStream> stream;
    bool dropping = false;
    bool gotText = false; // some text of the answer came
    bool marked = false;  // the exchange was marked failed
};

openai::HttpTimeouts OpenAIService::httpTimeouts()
{
    return openai::HttpTimeouts{6s, 6s, 20s};
}

// Empty arguments are replaced (a ClientApi for no api, backendSessionToken for no token source),
// so m_api and m_sessionToken are never empty afterwards.
OpenAIService::OpenAIService(std::unique_ptr<OpenAIApi> api, SessionTokenSource sessionToken, QObject *parent)
    : QObject(parent)
    , m_api(api ? std::move(api) : std::make_unique<ClientApi>())
    , m_sessionToken(sessionToken ? std::move(sessionToken) : SessionTokenSource(&backendSessionToken))
{
}

OpenAIService::~OpenAIService() = default;

// Every setting is read before the error is checked, and the whole request is dropped on any
// error. Example: {"maxToken": "many"} gives nullopt with that error; {"maxToken": 800.0} gives
// maxTokens 800.
std::optional<openai::ChatCompletionRequest> OpenAIService::chatRequest(const nlohmann::ordered_json &parameterlist,
                                                                        std::vector<openai::ChatMessage> messages,
                                                                        QString *error)
{
    SettingsReader read(parameterlist);
    openai::ChatCompletionRequest request;
    // The model is fixed here; the parameter list cannot change it.
    request.model = openai::ChatModel::chatGptTurboModel;
    request.messages = std::move(messages);
    request.maxTokens = read.integer("maxToken", 500);
    request.temperature = read.real("temperature", 0.3);
    request.topP = read.real("topP", 1.0);
    request.n = read.integer("n", 1);
    request.presencePenalty = read.real("presencePenalty", 0.0);
    request.frequencyPenalty = read.real("frequencyPenalty", 0.0);
    request.stream = false;
    request.stop.reset();
    request.user = QString();
    if (!read.error().isEmpty()) {
        if (error)
            *error = read.error();
        return std::nullopt;
    }
    return request;
}

openai::ImageGenerationRequest OpenAIService::imageRequest(const QString &prompt)
{
    // n is 1, so requestImageGeneration reads its picture from the last and only data entry, using
    // the url that responseFormat url asks for.
    openai::ImageGenerationRequest request;
    request.prompt = prompt;
    request.n = 1;
    request.size = openai::ImageSize::size256;
    request.responseFormat = openai::Format::url;
    request.user = QString();
    return request;
}

void OpenAIService::requestChatCompletion(GPTSingleAIController &controller)
{
    std::vector<openai::ChatMessage> context = controller.buildContextMessages();
    const MessageListModel &conversation = controller.conversation();
    // Both must be non-empty: the context becomes the request's messages, and the last
    // conversation entry is taken as the user message.
    if (context.empty() || conversation.isEmpty()) {
        qCWarning(lcOpenAIService).noquote() << "requestChatCompletion: the conversation is empty; nothing is sent";
        return;
    }
    // The message that send has just appended.
    const MessageId userMessage = conversation.idAt(conversation.size() - 1);

    QString settingsError;
    const std::optional<openai::ChatCompletionRequest> request =
        chatRequest(controller.config()->parameterlist, std::move(context), &settingsError);
    if (!request) {
        // Sending anyway with a guessed value would hide the mistake; ending silently would leave the message
        // waiting for ever. The message says what is wrong.
        qCWarning(lcOpenAIService).noquote() << "requestChatCompletion: " + settingsError;
        // kNoId as the reply because no placeholder exists yet; it is only added once the settings
        // are accepted.
        controller.markExchangeFailed(userMessage, MessageListModel::kNoId, settingsError);
        return;
    }

    const MessageId reply = controller.addAssistantPlaceholder();
    // The token is fetched for each request, so a change of signed-in user takes effect on the
    // next one.
    const QString sessionToken = m_sessionToken();
    auto *exchange = new ChatExchange(this, controller, userMessage, reply);
    exchange->stream = m_api->onChatCompletionSSE(*request, sessionToken);
    ChatCompletionStream *stream = exchange->stream.get();
    // The matching requestEnded is only in the finished handler, so the count falls only when the
    // stream emits finished.
    requestStarted();

    connect(stream, &ChatCompletionStream::chunk, exchange, [exchange](const ChatCompletionChunk &chunk) {
        // Only the last choice counts (with "n" above 1 the choices interleave in one message).
        if (chunk.choices.empty())
            return;
        const auto &delta = chunk.choices.back().delta;
        // A chunk without a delta or with empty content adds nothing and does not count as text.
        if (delta && !delta->content.isEmpty())
            exchange->append(delta->content);
    });
    connect(stream, &ChatCompletionStream::error, exchange,
            [this, exchange](const StreamError &error) { onChatStreamError(error, *exchange); });
    connect(stream, &ChatCompletionStream::closed, exchange,
            [] { qCInfo(lcOpenAIService).noquote() << "onChatCompletionSSE Done!"; });
    connect(stream, &ChatCompletionStream::finished, exchange, [this, exchange] {
        // Disconnecting first keeps anything the stream emits after finished from reaching this
        // exchange while its deletion is pending.
        disconnect(exchange->stream.get(), nullptr, exchange, nullptr);
        // A reply that brought no text at all (garbage or a page instead of events, an empty or silent stream) is a
        // failure, not an empty answer.
        if (!exchange->gotText && !exchange->marked) {
            qCWarning(lcOpenAIService).noquote() << "the reply ended without any text";
            exchange->markFailed(translate(QStringLiteral("Network Error.")));
        }
        // deleteLater, not delete, because this lambda runs inside a signal of the stream that the
        // exchange holds.
        exchange->deleteLater();
        requestEnded();
    });
}

void OpenAIService::onChatStreamError(const StreamError &error, ChatExchange &exchange)
{
    qCWarning(lcOpenAIService).noquote() << "GPT SDK Error: " + error.toString();
    switch (error.kind) {
    case StreamError::Kind::text: {
        // Parsed without exceptions: text that is not JSON gives a discarded value, which is not
        // an object, so it is only logged. Example: {"code":141,"error":"blocked"} marks
        // "blocked"; {"code":141,"error":{"x":1}} marks the dump {"x":1}; with no "error" the text
        // is empty.
        const nlohmann::ordered_json body = nlohmann::ordered_json::parse(error.text.toStdString(), nullptr, false);
        if (!body.is_object())
            return;
        const auto code = body.find("code");
        // Any other code leaves the exchange unmarked here; if no text came, the finished handler
        // still marks it with "Network Error.".
        if (code == body.end() || !code->is_number() || code->get<double>() != 141)
            return;
        const auto message = body.find("error");
        QString text;
        if (message != body.end() && message->is_string())
            text = QString::fromStdString(message->get<std::string>());
        else if (message != body.end())
            text = QString::fromStdString(message->dump());
        exchange.markFailed(text);
        return;
    }
    case StreamError::Kind::http:
        exchange.markFailed(translate(QStringLiteral("Network Error.")));
        return;
    case StreamError::Kind::byteStream:
        // The text that had arrived stays as the answer.
        return;
    }
}

QCoro::Task<void> OpenAIService::requestImageGeneration(GPTSingleAIController &controller)
{
    // The QPointers tell whether the service or the controller was destroyed while the coroutine
    // was suspended at co_await.
    const QPointer<OpenAIService> self(this);
    const QPointer<GPTSingleAIController> target(&controller);
    const MessageListModel &conversation = controller.conversation();
    const MessageId userMessage =
        conversation.isEmpty() ? MessageListModel::kNoId : conversation.idAt(conversation.size() - 1);
    const QString prompt = controller.lastMessageContent();

    requestStarted();
    auto pending = m_api->createImage(imageRequest(prompt));
    const openai::ApiResult<openai::ImageGenerationResponse> result = co_await pending;
    // Only locals from here on: the service or the controller may be gone.
    if (self)
        self->requestEnded();
    if (!result.ok()) {
        qCWarning(lcOpenAIService).noquote() << "image request failed: " + result.errorText();
        co_return;
    }
    if (result.value->data.empty() || !result.value->data.back().url) {
        qCWarning(lcOpenAIService).noquote() << "image request: the answer holds no picture address";
        co_return;
    }
    const QString url = *result.value->data.back().url;
    // indexOf below 0 means the asking message was removed during the wait, for example by
    // clearing the conversation.
    if (!target || target->conversation().indexOf(userMessage) < 0) {
        qCInfo(lcOpenAIService).noquote() << "image request: the asking message is gone; the picture is dropped";
        co_return;
    }
    // The placeholder and its whole content are added together, so the picture arrives as a single
    // delta.
    const MessageId reply = target->addAssistantPlaceholder();
    target->appendStreamDelta(reply, QStringLiteral("![avatar](") + url + QLatin1Char(')'));
    qCInfo(lcOpenAIService).noquote() << "img url :" + url;
}

void OpenAIService::cancelRequest() { m_api->cancel(); }

void OpenAIService::requestStarted()
{
    ++m_activeRequests;
    Q_EMIT activeRequestsChanged();
}

void OpenAIService::requestEnded()
{
    // No lower bound is kept: each call must pair with exactly one requestStarted.
    --m_activeRequests;
    Q_EMIT activeRequestsChanged();
}

} // namespace talvora
