/*
 * Gives the program one shared client. It builds the chat and image endpoints from the provider
 * base address in the located Settings and hands each call a fresh cancel token. The work itself
 * goes to the transport installed by buildOpenAIClient. A call made before a transport is set
 * fails at once with a message and nothing is sent. Because each call replaces the stored token,
 * cancel() reaches only the most recent call.
 */
#include "openai/openaiclient.h"

#include "locator.h"
#include "settings.h"

namespace talvora::openai {

namespace {

QUrl endpoint(const char *path)
{
    // Without registered Settings the endpoint is an empty QUrl.
    const Settings *settings = ServiceLocator::instance().tryFind<Settings>();
    if (!settings)
        return {};
    QString base = settings->providerBaseUrl;
    // Strips every trailing slash so the joined path has exactly one: a base ending in /api//
    // gives /api/v1/chat/completions.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return QUrl(base + QLatin1String(path));
}

} // namespace

OpenAIClient &OpenAIClient::instance()
{
    // Built on the first call and shared by every caller afterwards.
    static OpenAIClient client;
    return client;
}

OpenAIClient::OpenAIClient()
    : m_cancelToken(std::make_shared<CancelToken>())
{
}

CancelTokenPtr OpenAIClient::newCancelToken()
{
    // Replaces the stored token without cancelling the old one. Earlier requests keep their own
    // token and are no longer reached by cancel().
    m_cancelToken = std::make_shared<CancelToken>();
    return m_cancelToken;
}

QUrl OpenAIClient::chatEndpoint() { return endpoint("/v1/chat/completions"); }

QUrl OpenAIClient::imageEndpoint() { return endpoint("/v1/images/generations"); }

std::shared_ptr<ChatCompletionStream> OpenAIClient::onChatCompletionSSE(const ChatCompletionRequest &request,
                                                                        const QString &sessionToken)
{
    // Made before the transport check, so cancel() targets this call even when it fails at once.
    CancelTokenPtr token = newCancelToken();
    Json body = request.toJson();
    // Streaming is forced on whatever request.stream says.
    body["stream"] = true; // keeps its place
    if (!m_transport) {
        HttpError error;
        error.message = QStringLiteral("The OpenAI client has no transport");
        return failedChatStream(error);
    }
    return m_transport->streamChatViaProxy(sessionToken, &ChatCompletionChunk::fromJson, std::move(body),
                                           std::move(token), chatEndpoint());
}

QCoro::Task<ApiResult<ImageGenerationResponse>> OpenAIClient::createImage(ImageGenerationRequest request)
{
    CancelTokenPtr token = newCancelToken();
    // The local copy keeps the transport alive across the co_await even if setTransport replaces
    // it meanwhile.
    const std::shared_ptr<OpenAIHttpClient> transport = m_transport;
    if (!transport) {
        ApiResult<ImageGenerationResponse> result;
        result.failure = QStringLiteral("The OpenAI client has no transport");
        co_return result;
    }
    std::function<std::optional<ImageGenerationResponse>(const Json &, QString *)> reader =
        &ImageGenerationResponse::fromJson;
    auto pending = transport->postJson<ImageGenerationResponse>(imageEndpoint(), request.toJson(), token, reader);
    ApiResult<ImageGenerationResponse> result = co_await pending;
    co_return result;
}

void OpenAIClient::cancel()
{
    OpenAILogger::instance().log(QStringLiteral("stop openAI"));
    const CancelTokenPtr token = m_cancelToken; // a listener may start the next request meanwhile
    token->cancel();
}

OpenAIClient &buildOpenAIClient(OpenAIClient &client, HttpTimeouts timeouts)
{
    setToken();
    auto connection = std::make_unique<HttpConnection>(timeouts);
    connection->addRequestStep(AuthHeaderInterceptor{});
    using std::chrono::seconds;
    // Three delays allow at most three retries, so four attempts, with waits of 5, 10 and then 20
    // seconds.
    connection->setRetry(&defaultRetryRule, {seconds(5), seconds(10), seconds(20)});
    auto transport = std::make_shared<OpenAIHttpClient>(std::move(connection), OpenAILogger::instance());
    transport->logger().enabled = true;
    client.setTransport(std::move(transport));
    return client;
}

} // namespace talvora::openai
