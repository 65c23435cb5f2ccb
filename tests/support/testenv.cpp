/*
 * Reads the dev backend's configuration from TALVORA_* environment variables and builds addresses
 * that are unique to a run. The dev getters return an empty string when their variable is unset.
 */
#include "support/testenv.h"

#include <QDateTime>
#include <QTest>

#include <atomic>

namespace talvora::test {

bool backendSettings(Settings *out)
{
    if (!qEnvironmentVariableIsSet("TALVORA_SERVER_URL")) {
        qWarning("TALVORA_SERVER_URL is not set: start the dev backend (dev/backend/backend start) and source its "
                 "backend.env");
        return false;
    }
    // Starts from the defaults, then lets the environment override them.
    Settings s = Settings::defaults();
    s.applyEnvironment();
    *out = s;
    return true;
}

QString devMasterKey() { return qEnvironmentVariable("TALVORA_DEV_MASTER_KEY"); }
QString devMailFile() { return qEnvironmentVariable("TALVORA_DEV_MAIL_FILE"); }
QString devControlUrl() { return qEnvironmentVariable("TALVORA_DEV_CONTROL_URL"); }

QString uniqueEmail(const QString &prefix)
{
    static std::atomic<int> counter{0};
    return QStringLiteral("%1%2-%3@example.test")
        .arg(prefix)
        .arg(QDateTime::currentMSecsSinceEpoch())
        .arg(counter++);
}

} // namespace talvora::test
