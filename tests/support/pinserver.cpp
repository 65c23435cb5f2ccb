/*
 * Answers getAll for "defaultPin" and "popular" from the public row arrays a test fills in. Every
 * auth, query and function call fails as "unsupported". The current user starts unset and is only
 * ever cleared here. Live queries go to one shared client that never creates a subscription.
 */
#include "support/pinserver.h"

namespace talvora::test {

namespace {

// Kind Other with code -1, so callers take the ordinary failure path.
ParseResponse unsupported() { return ParseResponse::failure(ParseError{ParseError::Kind::Other, -1, "unsupported"}); }

class NoLiveQuery : public LiveQueryClient {
public:
    // Returns null, so callers receive no subscription; unsubscribe has nothing to undo.
    std::shared_ptr<LiveQuerySubscription> subscribe(const QString &, const Json &) override { return nullptr; }
    void unsubscribe(const std::shared_ptr<LiveQuerySubscription> &) override {}
};

} // namespace

QCoro::Task<bool> PinServer::initialize(ParseSettings) { co_return true; }
// No stored session is ever restored, so the server starts logged out.
QCoro::Task<std::optional<ParseUser>> PinServer::restoreCurrentUser() { co_return std::nullopt; }
QCoro::Task<void> PinServer::forgetCurrentUser()
{
    m_user.reset();
    co_return;
}
QCoro::Task<ParseResponse> PinServer::signUp(QString, QString, QString, Json) { co_return unsupported(); }
QCoro::Task<ParseResponse> PinServer::login(QString, QString) { co_return unsupported(); }
QCoro::Task<ParseResponse> PinServer::logout() { co_return unsupported(); }
QCoro::Task<ParseResponse> PinServer::requestVerificationEmail(QString) { co_return unsupported(); }
QCoro::Task<ParseResponse> PinServer::fetchCurrentUser() { co_return unsupported(); }
QCoro::Task<ParseResponse> PinServer::queryEqual(QString, QString, Json) { co_return unsupported(); }
QCoro::Task<ParseResponse> PinServer::callFunction(QString, Json) { co_return unsupported(); }

QCoro::Task<ParseResponse> PinServer::getAll(QString className)
{
    // Rows are copied when the call runs; any other class gets an empty array, still as a
    // successful response.
    const Json rows = className == QLatin1String("defaultPin") ? pinRows
                      : className == QLatin1String("popular")  ? popularRows
                                                               : Json::array();
    co_return ParseResponse::ok(rows);
}

LiveQueryClient &PinServer::liveQuery()
{
    // A function-local static: one instance shared by every PinServer and returned by reference.
    static NoLiveQuery none;
    return none;
}

} // namespace talvora::test
