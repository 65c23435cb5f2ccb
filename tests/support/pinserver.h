/*
 * Declares the backend client whose getAll serves rows from two public arrays. A test assigns
 * pinRows or popularRows before the code under test reads them. currentUser refers to m_user, and
 * isSessionPersisted always reports true.
 */
#pragma once

#include "backend/parseclient.h"

namespace talvora::test {

// A backend client that serves the "defaultPin" and "popular" rows a test sets and refuses everything else; no live
// query.
class PinServer : public ParseClient {
public:
    // Filled by a test, for example from seedRows("defaultPin"); read on each getAll.
    Json pinRows = Json::array();
    Json popularRows = Json::array();

    QCoro::Task<bool> initialize(ParseSettings) override;
    // The returned reference is to the member, so it stays valid as long as this server exists.
    const std::optional<ParseUser> &currentUser() const override { return m_user; }
    QCoro::Task<std::optional<ParseUser>> restoreCurrentUser() override;
    QCoro::Task<void> forgetCurrentUser() override;
    bool isSessionPersisted() const override { return true; }
    QCoro::Task<ParseResponse> signUp(QString, QString, QString, Json) override;
    QCoro::Task<ParseResponse> login(QString, QString) override;
    QCoro::Task<ParseResponse> logout() override;
    QCoro::Task<ParseResponse> requestVerificationEmail(QString) override;
    QCoro::Task<ParseResponse> fetchCurrentUser() override;
    QCoro::Task<ParseResponse> getAll(QString className) override;
    QCoro::Task<ParseResponse> queryEqual(QString, QString, Json) override;
    QCoro::Task<ParseResponse> callFunction(QString, Json) override;
    LiveQueryClient &liveQuery() override;

private:
    std::optional<ParseUser> m_user;
};

} // namespace talvora::test
