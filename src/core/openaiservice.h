#pragma once

#include "chat/messagelistmodel.h"
#include "openai/chatcompletionstream.h"
#include "openai/httpconnection.h"
#include "openai/models.h"
#include "openai/openaihttpclient.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace talvora {

class GPTSingleAIController;

// What OpenAIService needs of the OpenAI-style client: a streamed chat completion, an image request and the cancel of
// the request started last. The program's instance forwards to openai::OpenAIClient; tests drive their own.
class OpenAIApi {
public:
    virtual ~OpenAIApi() = default;
    virtual std::shared_ptr<openai::ChatCompletionStream> onChatCompletionSSE(
        const openai::ChatCompletionRequest &request, const QString &sessionToken) = 0;
    virtual QCoro::Task<openai::ApiResult<openai::ImageGenerationResponse>> createImage(
        openai::ImageGenerationRequest request) = 0;
    virtual void cancel() = 0;
};

// Turns a chat-completion window's conversation into requests and writes the answers back into the window's
// controller: a chat request streams its answer into a reply placeholder; a window with genImage gets one picture
// as a markdown image answer. Every request is tied to the identity of its own messages (the user message that
// started it and its reply placeholder): what comes after those are gone is dropped.
//
// Failures land on the user message of the same exchange ("msgState" "error" and "errMsg", the placeholder removed):
// the server's text for a refusal with code 141, the translated "Network Error." when the HTTP request itself failed
// (no connection, a time-out, an error status after the retries, a cancel before the reply began), and also when the
// exchange ends without any text of an answer (a page or garbage instead of events, an empty stream, a stream that
// went silent or was cut before its first text). A reply that breaks off while it streams, or that a cancel cuts off,
// keeps the text that had arrived and is not marked.
//
// One service for the signed-in user, registered after ChatHistoryService; all chat-completion controllers share it.
class OpenAIService : public QObject {
    Q_OBJECT
    // Requests started and not yet ended (a stream that has not finished, an image request not answered).
    Q_PROPERTY(int activeRequests READ activeRequests NOTIFY activeRequestsChanged)

public:
    using MessageId = MessageListModel::MessageId;
    using SessionTokenSource = std::function<QString()>;

    // The client's limits: 6 s to connect, 6 s to send, 20 s for the reply to begin.
    static openai::HttpTimeouts httpTimeouts();

    // Without `api`, the program's OpenAI-style client, given its transport with httpTimeouts() here. The session
    // token comes from the backend client's current user unless `sessionToken` is given.
    explicit OpenAIService(std::unique_ptr<OpenAIApi> api = nullptr, SessionTokenSource sessionToken = {},
                           QObject *parent = nullptr);
    ~OpenAIService() override;

    int activeRequests() const { return m_activeRequests; }

    // Starts a chat request for the newest message of the controller's conversation and returns. Nothing waits for
    // it; its answer and its failure reach the controller through its messages' ids.
    void requestChatCompletion(GPTSingleAIController &controller);
    // Asks the image endpoint for one picture described by the newest message; the answer is
    // "![avatar](<url>)". A failed request leaves the user message unanswered and unmarked.
    QCoro::Task<void> requestImageGeneration(GPTSingleAIController &controller);
    // Cancels the request started last in the whole program (a chat stream or an image request); errors ignored.
    Q_INVOKABLE void cancelRequest();

    // The request settings from a configuration's "parameterlist": "maxToken" (500), "temperature" (0.3), "topP"
    // (1.0), "n" (1), "presencePenalty" (0.0), "frequencyPenalty" (0.0); absent or null takes the default. A real
    // setting takes any JSON number (an integer such as 1 is the real 1.0); an integer setting takes a JSON integer
    // or a real without a fraction, within the range of int. Anything else is an error (its text in `error`) and
    // no request is built.
    static std::optional<openai::ChatCompletionRequest> chatRequest(const nlohmann::ordered_json &parameterlist,
                                                                    std::vector<openai::ChatMessage> messages,
                                                                    QString *error = nullptr);
    static openai::ImageGenerationRequest imageRequest(const QString &prompt);

Q_SIGNALS:
    void activeRequestsChanged();

private:
    class ChatExchange;
    friend class ChatExchange;

    void onChatStreamError(const openai::StreamError &error, ChatExchange &exchange);
    void requestStarted();
    void requestEnded();

    std::unique_ptr<OpenAIApi> m_api;
    SessionTokenSource m_sessionToken;
    int m_activeRequests = 0;
};

} // namespace talvora
