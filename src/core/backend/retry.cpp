/*
 * Retries a backend request with growing waits, and gives up early once the client or the object
 * awaiting the answer is destroyed.
 */
#include "backend/retry.h"

#include "backend/parseclient.h"
#include "time/timesource.h"

#include <QLoggingCategory>
#include <QPointer>

Q_LOGGING_CATEGORY(lcRetry, "talvora.backend")

namespace talvora {

QCoro::Task<ParseResponse> retryParseRequest(ParseClient &client, const QObject &requester, ParseRequestStarter start,
                                             QString requestName)
{
    const QPointer<ParseClient> target(&client);
    const QPointer<const QObject> owner(&requester);
    // Checked after each suspension, since either object may be destroyed meanwhile; when both are
    // gone the log names the client.
    const auto gone = [&] {
        if (target && owner)
            return false;
        qCInfo(lcRetry).noquote() << QStringLiteral("Backend request given up, %1 is gone: %2")
                                         .arg(target ? QStringLiteral("the requester") : QStringLiteral("the client"),
                                              requestName);
        return true;
    };
    constexpr int maxAttempts = 5;
    int attempts = 0;
    ParseResponse response;
    while (attempts < maxAttempts && !response.success) {
        if (attempts > 0)
            qCInfo(lcRetry).noquote() << QStringLiteral("Parse Retry: %1 %2").arg(attempts).arg(requestName);
        response = co_await start(*target);
        ++attempts;
        if (response.success || gone())
            break;
        // The wait grows with the count: 1 s after the first failure up to 5 s after the fifth,
        // after which the loop condition ends it.
        co_await timeSource().sleep(std::chrono::seconds(attempts));
        if (gone())
            break;
    }
    co_return response;
}

} // namespace talvora
