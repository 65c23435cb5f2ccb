#pragma once

#include "backend/parseresponse.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>

class QObject;

namespace talvora {

class ParseClient;

// Starts one attempt of a request through the client it is handed (never through a client of its own choosing, which
// may be gone by the time of a later attempt).
using ParseRequestStarter = std::function<QCoro::Task<ParseResponse>(ParseClient &client)>;

// Sends a backend request through `client` up to 5 times, anew for each attempt. After each failed attempt it waits as
// many seconds as attempts made so far (1, 2, 3, 4, and 5 after the fifth). Yields the first successful response at
// once, or the fifth failed one after the last wait. An exception raised by an attempt ends the loop and reaches the
// caller unchanged.
// Once `client` or `requester` (the object that will take the response) is destroyed, no further attempt is made and
// the last failed response is yielded at the end of the current wait (or at once, when it goes during an attempt).
QCoro::Task<ParseResponse> retryParseRequest(ParseClient &client, const QObject &requester, ParseRequestStarter start,
                                             QString requestName);

} // namespace talvora
