#pragma once

#include "backend/parseclient.h"

#include <QString>

namespace talvora::test {

// The backend client settings for the running dev backend (see backendSettings()), keeping the current user's file
// in `dataDir`. Returns false when no backend is configured.
bool backendParseSettings(ParseSettings *out, const QString &dataDir);

// A seeded user of the dev backend (dev/backend/seed/seed.json).
struct SeedUser {
    QString email;
    QString password;
    Json record; // the whole seed entry
};
// The seeded users in file order; empty (after a warning) when the seed file cannot be read.
std::vector<SeedUser> seedUsers();
// The seed file's rows of a seeded class, e.g. "defaultPin".
Json seedRows(const char *className);

// A password for a throwaway test user, fresh on every call.
QString freshPassword();

} // namespace talvora::test
