#pragma once

#include "backend/credentialstore.h"

namespace talvora {

// Secrets in the OS credential store (Windows Credential Manager, macOS Keychain, Secret Service) through
// QtKeychain. Where no store is reachable, reads yield nothing and writes yield false.
class KeychainCredentialStore : public CredentialStore {
public:
    explicit KeychainCredentialStore(QString service = QStringLiteral("Talvora"));

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<bool> write(QString key, QString secret) override;
    QCoro::Task<bool> remove(QString key) override;

    const QString &service() const { return m_service; }

private:
    QString m_service;
};

} // namespace talvora
