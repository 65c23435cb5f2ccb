/*
 * Decides which platform the program behaves as and gives package and system facts.
 * currentPlatform checks a value set by setCurrentPlatform first, then a TALVORA_PLATFORM name,
 * then the compile-time platform. The override lives in a function-local static, so it exists
 * before any first call.
 */
#include "platform.h"

#include <QCoreApplication>
#include <QSysInfo>

#include <optional>

namespace talvora {

namespace {

std::optional<Platform> &overridden()
{
    static std::optional<Platform> platform;
    return platform;
}

} // namespace

Platform nativePlatform()
{
#if defined(Q_OS_WIN)
    return Platform::Windows;
#elif defined(Q_OS_MACOS)
    return Platform::MacOS;
#elif defined(Q_OS_ANDROID)
    return Platform::Android;
#elif defined(Q_OS_IOS)
    return Platform::IOS;
#else
    return Platform::Linux;
#endif
}

namespace {

std::optional<Platform> fromName(const QString &name)
{
    // Case and surrounding spaces are ignored: " MacOS " gives MacOS; an unknown or empty name
    // gives nullopt, so currentPlatform falls back to the native platform.
    const QString n = name.trimmed().toLower();
    if (n == QLatin1String("windows"))
        return Platform::Windows;
    if (n == QLatin1String("macos"))
        return Platform::MacOS;
    if (n == QLatin1String("linux"))
        return Platform::Linux;
    if (n == QLatin1String("android"))
        return Platform::Android;
    if (n == QLatin1String("ios"))
        return Platform::IOS;
    return std::nullopt;
}

} // namespace

const PackageInfo &PackageInfo::current()
{
    // Built on the first call; the version and build number come from the TALVORA_VERSION and
    // TALVORA_BUILD_NUMBER macros given at compile time.
    static const PackageInfo info = [] {
        PackageInfo p;
        p.appName = QStringLiteral("Talvora");
        p.packageName = QStringLiteral("app.talvora.desktop");
        p.version = QStringLiteral(TALVORA_VERSION);
        p.buildNumber = QStringLiteral(TALVORA_BUILD_NUMBER);
        return p;
    }();
    return info;
}

Platform currentPlatform()
{
    if (overridden())
        return *overridden();
    // The environment is read on each call rather than cached, so a change between calls takes
    // effect.
    if (auto fromEnv = fromName(qEnvironmentVariable("TALVORA_PLATFORM")))
        return *fromEnv;
    return nativePlatform();
}

void setCurrentPlatform(Platform platform) { overridden() = platform; }

QString operatingSystemName(Platform platform)
{
    switch (platform) {
    case Platform::Windows: return QStringLiteral("windows");
    case Platform::MacOS: return QStringLiteral("macos");
    case Platform::Linux: return QStringLiteral("linux");
    case Platform::Android: return QStringLiteral("android");
    case Platform::IOS: return QStringLiteral("ios");
    }
    // Reached only for a value outside the enumerators, which then counts as linux.
    return QStringLiteral("linux");
}

QString operatingSystemVersion() { return QSysInfo::prettyProductName(); }

bool isCompactLayout()
{
    const Platform p = currentPlatform();
    return p != Platform::Windows && p != Platform::MacOS;
}

} // namespace talvora
