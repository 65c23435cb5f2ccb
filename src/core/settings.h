#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace talvora {

// Every address and key the program uses. Sources, later wins: built-in defaults (the local dev backend on
// loopback, no keys), the JSON settings file, environment variables TALVORA_<NAME>, command-line options --<name>.
struct Settings {
    QString serverUrl;
    QString liveQueryUrl;
    QString appId;
    QString clientKey;
    QString restApiKey;
    QString providerBaseUrl;
    QString proxyUrl;
    QString providerApiKey;
    QString websiteUrl;
    // Size bound of the image file cache, in megabytes (a whole number above 0).
    QString imageCacheMaxMegabytes;

    struct Entry {
        enum class Kind { Address, Megabytes };
        const char *key;          // JSON key and command-line option name
        const char *env;          // environment variable
        QString Settings::*field;
        bool secret;              // never printed
        const char *help;
        Kind kind = Kind::Address;
    };
    static const std::vector<Entry> &entries();

    static Settings defaults();
    // Path of the settings file in the user's config folder.
    static QString defaultFilePath();

    // Applies a JSON object's known keys; yields an error text for a file that cannot be read or parsed.
    std::optional<QString> applyFile(const QString &path);
    void applyEnvironment();
    // Applies "--name value" and "--name=value" options; unknown options are left in `rest`.
    void applyArguments(const QStringList &arguments, QStringList *rest = nullptr);

    // Checks every address (http only for loopback hosts, https (wss) elsewhere) and every size. Yields the problems
    // found.
    QStringList validate() const;

    // The image file cache's bound in bytes (the default when the setting is not a valid size).
    qint64 imageCacheMaximumBytes() const;

    // Defaults, then the file (TALVORA_SETTINGS_FILE or --settings overrides its path), the environment, the options.
    static Settings load(const QStringList &arguments, QStringList *problems = nullptr);

    static QString helpText();
};

// True for an address the program may use: https/wss anywhere, http/ws only on a loopback host.
bool isAcceptableAddress(const QString &address);

} // namespace talvora
