/*
 * Keeps secrets in a hash for the life of the object. Reading an absent key yields nothing. Writes
 * and removals report success every time, including removal of an absent key.
 */
#include "backend/credentialstore.h"

namespace talvora {

QCoro::Task<std::optional<QString>> MemoryCredentialStore::read(QString key)
{
    auto it = m_secrets.constFind(key);
    if (it == m_secrets.constEnd())
        co_return std::nullopt;
    co_return *it;
}

QCoro::Task<bool> MemoryCredentialStore::write(QString key, QString secret)
{
    m_secrets.insert(key, secret);
    co_return true;
}

QCoro::Task<bool> MemoryCredentialStore::remove(QString key)
{
    m_secrets.remove(key);
    co_return true;
}

} // namespace talvora
