#pragma once

#include <QString>

namespace talvora {

// What the program knows about its own package.
struct PackageInfo {
    QString appName;
    QString packageName;
    QString version;
    QString buildNumber;

    // Read once per run; later calls hand back the same values.
    static const PackageInfo &current();
};

// The platform the program behaves as. Tests and users on Linux may choose another one with TALVORA_PLATFORM
// ("windows", "macos", "linux", "android", "ios") to run the Windows or the phone behaviour.
enum class Platform { Windows, MacOS, Linux, Android, IOS };

Platform currentPlatform();
// The system the program really runs on, whatever TALVORA_PLATFORM or a test chose.
Platform nativePlatform();
void setCurrentPlatform(Platform platform); // for tests
QString operatingSystemName(Platform platform);  // "windows", "macos", "linux", "android", "ios"
QString operatingSystemVersion();

// True on every platform except macOS and Windows.
bool isCompactLayout();

} // namespace talvora
