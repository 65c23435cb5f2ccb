/*
 * Reads, writes and removes secrets through QtKeychain jobs. Each call builds a job for the
 * service name and key, starts it, suspends until finished(), then turns the job's error into its
 * result. Jobs are held by a unique pointer whose deleter calls deleteLater, so a job is reclaimed
 * by the event loop once the coroutine is done with it. Other errors are logged, while a missing
 * entry is silent for reads and counts as success for removal.
 */
#include "backend/keychaincredentialstore.h"

#include <QCoro/QCoroSignal>
#include <QLoggingCategory>

#include <qt6keychain/keychain.h>

#include <memory>

namespace talvora {

Q_LOGGING_CATEGORY(lcCredentials, "talvora.credentials")

namespace {

// Deleter for the job pointer: it hands destruction to the event loop instead of deleting at once,
// as is usual for a QObject that may still be delivering a signal.
struct DeleteLater {
    void operator()(QObject *object) const
    {
        if (object)
            object->deleteLater();
    }
};

template<typename JobType>
using JobPtr = std::unique_ptr<JobType, DeleteLater>;

template<typename JobType>
JobPtr<JobType> makeJob(const QString &service, const QString &key)
{
    JobPtr<JobType> job(new JobType(service));
    // Ownership stays with JobPtr. A job left on auto-delete would schedule its own deletion after
    // finishing, and JobPtr would then delete it a second time.
    job->setAutoDelete(false);
    // No plain-text fallback: where no store is reachable, the job fails instead of keeping the
    // secret outside the credential store.
    job->setInsecureFallback(false);
    job->setKey(key);
    return job;
}

// Starts the job and waits for it; the job reports its outcome through error().
QCoro::Task<void> run(QKeychain::Job *job)
{
    job->start(); // runs from the event loop, so finished() cannot come before the wait below
    co_await qCoro(job, &QKeychain::Job::finished);
}

} // namespace

KeychainCredentialStore::KeychainCredentialStore(QString service)
    : m_service(std::move(service))
{
}

QCoro::Task<std::optional<QString>> KeychainCredentialStore::read(QString key)
{
    auto job = makeJob<QKeychain::ReadPasswordJob>(m_service, key);
    co_await run(job.get());
    if (job->error() == QKeychain::NoError)
        co_return job->textData();
    // EntryNotFound is the normal case before any sign-in, so only other errors are logged; both
    // cases yield nullopt.
    if (job->error() != QKeychain::EntryNotFound)
        qCWarning(lcCredentials) << "cannot read from the credential store:" << job->errorString();
    co_return std::nullopt;
}

QCoro::Task<bool> KeychainCredentialStore::write(QString key, QString secret)
{
    auto job = makeJob<QKeychain::WritePasswordJob>(m_service, key);
    job->setTextData(secret);
    co_await run(job.get());
    if (job->error() == QKeychain::NoError)
        co_return true;
    qCWarning(lcCredentials) << "cannot write to the credential store:" << job->errorString();
    co_return false;
}

QCoro::Task<bool> KeychainCredentialStore::remove(QString key)
{
    auto job = makeJob<QKeychain::DeletePasswordJob>(m_service, key);
    co_await run(job.get());
    // An absent entry already is the wanted outcome, so removing it reports success.
    if (job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound)
        co_return true;
    qCWarning(lcCredentials) << "cannot remove from the credential store:" << job->errorString();
    co_return false;
}

} // namespace talvora
