#pragma once

#include "openai/chatcompletionstream.h"
#include "openai/httpconnection.h"
#include "openai/models.h"
#include "openai/openaihttpclient.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>

namespace talvora::openai {

// The program's client of the OpenAI-style service: streamed chat completions through the chat proxy, pictures from
// the image endpoint, and the cancel of the request started last. Addresses and keys come from the registered
// `Settings`: the chat endpoint is providerBaseUrl + "/v1/chat/completions", the image endpoint providerBaseUrl +
// "/v1/images/generations", chat requests go to proxyUrl.
//
// One cancel token is current for the whole program: every chat or image request makes a fresh one, and `cancel`
// cancels it, so it stops the request started last and no other. Cancelling before the reply began fails the
// request with an HTTP error of kind cancel; cancelling while a reply streams closes its connection and the stream
// ends with a byte-stream error, the records delivered so far staying delivered.
class OpenAIClient {
public:
    // The program's instance, made when first used.
    static OpenAIClient &instance();

    OpenAIClient();
    OpenAIClient(const OpenAIClient &) = delete;
    OpenAIClient &operator=(const OpenAIClient &) = delete;

    // Unset until `buildOpenAIClient` runs; replaced by every later run (requests under way keep theirs).
    std::shared_ptr<OpenAIHttpClient> transport() const { return m_transport; }
    void setTransport(std::shared_ptr<OpenAIHttpClient> transport) { m_transport = std::move(transport); }

    CancelTokenPtr cancelToken() const { return m_cancelToken; }
    // A fresh token that becomes the current one.
    CancelTokenPtr newCancelToken();

    // Streams a chat completion through the proxy ("stream" sent as true). The stream comes back at once; its
    // signals follow from the event loop.
    std::shared_ptr<ChatCompletionStream> onChatCompletionSSE(const ChatCompletionRequest &request,
                                                              const QString &sessionToken);
    // Asks the image endpoint for pictures; never throws.
    QCoro::Task<ApiResult<ImageGenerationResponse>> createImage(ImageGenerationRequest request);
    // Cancels the current token (again: nothing changes).
    void cancel();

    // providerBaseUrl + "/v1/chat/completions" and + "/v1/images/generations" of the registered `Settings`.
    static QUrl chatEndpoint();
    static QUrl imageEndpoint();

private:
    std::shared_ptr<OpenAIHttpClient> m_transport;
    CancelTokenPtr m_cancelToken;
};

// Gives the client a transport: stores the provider API key (`setToken`), builds the HTTP connection with the
// time-outs, the auth step and the retry rule (up to 3 retries after 5, 10 and 20 s), and enables the logger.
OpenAIClient &buildOpenAIClient(OpenAIClient &client, HttpTimeouts timeouts = {});

} // namespace talvora::openai
