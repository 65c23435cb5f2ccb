#include "backend/retry.h"

#include "time/timesource.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcRetry, "talvora.backend")

namespace talvora {

QCoro::Task<ParseResponse> retryParseRequest(ParseRequestStarter start, QString requestName)
{
    constexpr int maxAttempts = 5;
    int attempts = 0;
    ParseResponse response;
    while (attempts < maxAttempts && !response.success) {
        if (attempts > 0)
            qCInfo(lcRetry).noquote() << QStringLiteral("Parse Retry: %1 %2").arg(attempts).arg(requestName);
        response = co_await start();
        ++attempts;
        if (!response.success)
            co_await timeSource().sleep(std::chrono::seconds(attempts));
    }
    co_return response;
}

} // namespace talvora
