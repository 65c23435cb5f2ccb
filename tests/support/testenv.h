#pragma once

#include "settings.h"

#include <QString>

namespace talvora::test {

// The running dev backend's settings, from the TALVORA_* environment that the test command exports.
// Fails the calling test (returns false) when no backend is configured.
bool backendSettings(Settings *out);

// Test-only values of the dev backend.
QString devMasterKey();
QString devMailFile();
QString devControlUrl();

// A fresh e-mail address unique to this run, e.g. "t1700000000123-4@example.test".
QString uniqueEmail(const QString &prefix = QStringLiteral("t"));

} // namespace talvora::test
