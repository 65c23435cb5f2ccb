#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>

#include <optional>

namespace talvora {

// Where secrets live: the OS credential store in production, memory in tests or where no store is reachable.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    // Yields false when the secret could not be stored.
    virtual QCoro::Task<bool> write(QString key, QString secret) = 0;
    virtual QCoro::Task<bool> remove(QString key) = 0;
};

// Keeps secrets for the run only.
class MemoryCredentialStore : public CredentialStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<bool> write(QString key, QString secret) override;
    QCoro::Task<bool> remove(QString key) override;

private:
    QHash<QString, QString> m_secrets;
};

} // namespace talvora
