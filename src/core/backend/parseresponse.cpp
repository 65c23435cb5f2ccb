/*
 * Names backend error kinds in text and builds call outcomes: a success with its result, or a
 * failure with its error.
 */
#include "backend/parseresponse.h"

namespace talvora {

namespace {
QString kindName(ParseError::Kind kind)
{
    switch (kind) {
    case ParseError::Kind::Server: return QStringLiteral("ParseException");
    case ParseError::Kind::Connection: return QStringLiteral("ConnectionException");
    case ParseError::Kind::Timeout: return QStringLiteral("TimeoutException");
    case ParseError::Kind::Format: return QStringLiteral("FormatException");
    // Other breaks out of the switch so that it, like any value outside the enum, ends at
    // "UnknownException".
    case ParseError::Kind::Other: break;
    }
    return QStringLiteral("UnknownException");
}
} // namespace

QString ParseError::toString() const
{
    return QStringLiteral("\n----\nParseException (Type: %1) :\nCode: %2\nMessage: %3\n----\n")
        .arg(kindName(kind))
        .arg(code)
        .arg(message);
}

ParseResponse ParseResponse::ok(Json result, int statusCode)
{
    ParseResponse r;
    r.success = true;
    r.statusCode = statusCode;
    r.result = std::move(result);
    return r;
}

ParseResponse ParseResponse::failure(ParseError error, int statusCode)
{
    // A failure's result stays null, and a success keeps the default error, so only success tells
    // the two apart.
    ParseResponse r;
    r.success = false;
    r.statusCode = statusCode;
    r.error = std::move(error);
    return r;
}

} // namespace talvora
