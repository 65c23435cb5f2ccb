/*
 * Builds backend client settings and reads seed data for tests against the dev backend.
 * backendParseSettings turns the environment-derived Settings into ParseSettings and adds a fixed
 * app identity. seedUsers and seedRows each reread and parse the seed JSON from the source tree,
 * so nothing is cached between calls.
 */
#include "support/parsetestenv.h"

#include "support/testenv.h"

#include <QFile>
#include <QUuid>

namespace talvora::test {

namespace {

Json seedFile()
{
    // QT_TESTCASE_SOURCEDIR is the test source folder fixed at build time, so the seed path does
    // not depend on the working directory.
    QFile file(QStringLiteral(QT_TESTCASE_SOURCEDIR "/../dev/backend/seed/seed.json"));
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("cannot read the dev backend's seed file %s", qPrintable(file.fileName()));
        return Json::object();
    }
    const QByteArray data = file.readAll();
    // Parsed without exceptions: a malformed file gives a discarded value, which fails the
    // is_object() checks below, so callers get empty results.
    return Json::parse(data.constData(), data.constData() + data.size(), nullptr, false);
}

} // namespace

bool backendParseSettings(ParseSettings *out, const QString &dataDir)
{
    Settings settings;
    if (!backendSettings(&settings))
        return false;
    ParseSettings parse;
    parse.serverUrl = settings.serverUrl;
    parse.liveQueryUrl = settings.liveQueryUrl;
    parse.applicationId = settings.appId;
    parse.clientKey = settings.clientKey;
    parse.appName = QStringLiteral("Talvora");
    parse.packageName = QStringLiteral("app.talvora.test");
    parse.appVersion = QStringLiteral("0.1.0");
    parse.dataDir = dataDir;
    *out = parse;
    return true;
}

std::vector<SeedUser> seedUsers()
{
    std::vector<SeedUser> users;
    const Json seed = seedFile();
    if (!seed.is_object() || !seed.contains("users"))
        return users;
    for (const Json &user : seed["users"]) {
        // A missing email or password becomes an empty string; the full entry is kept as the
        // record.
        users.push_back({QString::fromStdString(user.value("email", "")),
                         QString::fromStdString(user.value("password", "")), user});
    }
    return users;
}

Json seedRows(const char *className)
{
    const Json seed = seedFile();
    if (!seed.is_object() || !seed.contains(className))
        return Json::array();
    return seed[className];
}

// Yields "pw-" followed by a 36-character UUID, so each call gives a new password.
QString freshPassword() { return QStringLiteral("pw-") + QUuid::createUuid().toString(QUuid::WithoutBraces); }

} // namespace talvora::test
