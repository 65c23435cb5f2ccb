#pragma once

#include "backend/parseresponse.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>

namespace talvora {

using ParseRequestStarter = std::function<QCoro::Task<ParseResponse>()>;

// Sends a backend request up to 5 times, anew for each attempt. After each failed attempt it waits as many seconds as
// attempts made so far (1, 2, 3, 4, and 5 after the fifth). Yields the first successful response at once, or the fifth
// failed one after the last wait. An exception raised by an attempt ends the loop and reaches the caller unchanged.
QCoro::Task<ParseResponse> retryParseRequest(ParseRequestStarter start, QString requestName);

} // namespace talvora
