#pragma once

#include <QString>

#include <nlohmann/json.hpp>

namespace talvora {

using Json = nlohmann::ordered_json;

// An error of a backend call: the server's code and message, or a transport failure.
struct ParseError {
    enum class Kind { Server, Connection, Timeout, Format, Other };

    Kind kind = Kind::Other;
    int code = -1;   // the server's code (141 for an error raised by cloud code); -1 for a transport failure
    QString message;

    // The error's full text form: a block naming its type, code and message between two "----" lines.
    QString toString() const;

    // Codes the backend client uses for failures that never reached the server.
    static constexpr int ConnectionFailed = 100;
    static constexpr int OtherCause = -1;
    static constexpr int CloudCodeError = 141;
};

// The outcome of one backend call. Backend operations never throw: they yield this.
struct ParseResponse {
    bool success = false;
    int statusCode = 0;  // HTTP status, 0 when no reply arrived
    Json result;         // the call's result (null when there is none)
    ParseError error;    // meaningful when !success

    static ParseResponse ok(Json result, int statusCode = 200);
    static ParseResponse failure(ParseError error, int statusCode = 0);
};

} // namespace talvora
