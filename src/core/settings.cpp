/*
 * Builds the program's Settings from four layers applied in order: built-in defaults, a JSON file,
 * environment variables and command-line options, each later layer overwriting the fields it
 * names. One table drives every layer: each entry ties a file key, an environment variable and an
 * option name to a QString member through a pointer to member, with a secret flag and a kind.
 * validate then checks the non-secret entries, and the picture cache size is read as megabytes
 * with a 512 MiB fallback.
 */
#include "settings.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QUrl>

namespace talvora {

namespace {
// A million megabytes: far beyond any disk a cache would be given, well within qint64 bytes.
constexpr qint64 kMaximumMegabytes = 1000000;
} // namespace

const std::vector<Settings::Entry> &Settings::entries()
{
    // Adding a setting takes a field and one row here; the file, environment, options, validation
    // and help text all walk this table. A field has a non-empty default only if defaults sets
    // one.
    static const std::vector<Entry> all = {
        {"serverUrl", "TALVORA_SERVER_URL", &Settings::serverUrl, false, "backend server address"},
        {"liveQueryUrl", "TALVORA_LIVE_QUERY_URL", &Settings::liveQueryUrl, false, "live-query server address"},
        {"appId", "TALVORA_APP_ID", &Settings::appId, true, "backend application id"},
        {"clientKey", "TALVORA_CLIENT_KEY", &Settings::clientKey, true, "backend client key"},
        {"restApiKey", "TALVORA_REST_API_KEY", &Settings::restApiKey, true, "backend REST API key"},
        {"providerBaseUrl", "TALVORA_PROVIDER_BASE_URL", &Settings::providerBaseUrl, false, "AI provider base address"},
        {"proxyUrl", "TALVORA_PROXY_URL", &Settings::proxyUrl, false, "chat proxy address"},
        {"providerApiKey", "TALVORA_PROVIDER_API_KEY", &Settings::providerApiKey, true, "AI provider API key"},
        {"websiteUrl", "TALVORA_WEBSITE_URL", &Settings::websiteUrl, false, "product web site address"},
        {"imageCacheMaxMB", "TALVORA_IMAGE_CACHE_MAX_MB", &Settings::imageCacheMaxMegabytes, false,
         "size bound of the picture cache in megabytes (512)", Entry::Kind::Megabytes},
    };
    return all;
}

Settings Settings::defaults()
{
    Settings s;
    s.serverUrl = QStringLiteral("http://127.0.0.1:1337/parse");
    s.liveQueryUrl = QStringLiteral("ws://127.0.0.1:1337/parse");
    s.proxyUrl = QStringLiteral("http://127.0.0.1:1337/");
    s.providerBaseUrl = QStringLiteral("http://127.0.0.1:1337/fake-provider");
    s.websiteUrl = QStringLiteral("http://127.0.0.1:1337/site");
    // Stored as text like every other field; imageCacheMaximumBytes and validate parse it.
    s.imageCacheMaxMegabytes = QStringLiteral("512");
    return s;
}

QString Settings::defaultFilePath()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    return QDir(dir).filePath(QStringLiteral("settings.json"));
}

std::optional<QString> Settings::applyFile(const QString &path)
{
    QFile file(path);
    // A missing file is nothing to report: nullopt, as on success.
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read settings file %1").arg(path);
    QJsonParseError error{};
    const auto doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return QStringLiteral("settings file %1 is not a JSON object").arg(path);
    const auto object = doc.object();
    for (const auto &entry : entries()) {
        const auto value = object.value(QLatin1String(entry.key));
        // Only strings are taken, except for the megabytes entry, which also takes a JSON number;
        // other types are skipped silently. 256 becomes "256"; 1.5 becomes "1.5" and later fails
        // validate.
        if (value.isString())
            this->*entry.field = value.toString();
        else if (entry.kind == Entry::Kind::Megabytes && value.isDouble())
            this->*entry.field = QString::number(value.toDouble(), 'g', 17);
    }
    return std::nullopt;
}

void Settings::applyEnvironment()
{
    for (const auto &entry : entries()) {
        // A variable that is set but empty still overwrites, leaving an empty value.
        if (qEnvironmentVariableIsSet(entry.env))
            this->*entry.field = qEnvironmentVariable(entry.env);
    }
}

void Settings::applyArguments(const QStringList &arguments, QStringList *rest)
{
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &arg = arguments.at(i);
        bool used = false;
        for (const auto &entry : entries()) {
            const QString option = QStringLiteral("--") + QLatin1String(entry.key);
            // Two forms: "--appId X" consumes the next argument, "--appId=X" carries the value
            // inline. A bare "--appId" as the last argument is unused and goes to rest, as do
            // "--settings" and its file name, which are not entries.
            if (arg == option && i + 1 < arguments.size()) {
                this->*entry.field = arguments.at(++i);
                used = true;
            } else if (arg.startsWith(option + QLatin1Char('='))) {
                this->*entry.field = arg.mid(option.size() + 1);
                used = true;
            }
            if (used)
                break;
        }
        if (!used && rest)
            rest->append(arg);
    }
}

bool isAcceptableAddress(const QString &address)
{
    const QUrl url(address);
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https") || scheme == QLatin1String("wss"))
        return true;
    if (scheme != QLatin1String("http") && scheme != QLatin1String("ws"))
        return false;
    const QString host = url.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress ip(host);
    return !ip.isNull() && ip.isLoopback();
}

QStringList Settings::validate() const
{
    QStringList problems;
    for (const auto &entry : entries()) {
        // Secret entries are skipped, and problem text names only the key, never the value.
        if (entry.secret)
            continue;
        const QString &value = this->*entry.field;
        if (entry.kind == Entry::Kind::Megabytes) {
            bool ok = false;
            const qint64 megabytes = value.toLongLong(&ok);
            // Example: "512" passes; "0", "-5", "1.5" and "abc" fail, since toLongLong needs a
            // whole number and it must lie between 1 and the maximum.
            if (!ok || megabytes <= 0 || megabytes > kMaximumMegabytes)
                problems << QStringLiteral("%1 must be a whole number of megabytes from 1 to %2")
                                .arg(QLatin1String(entry.key))
                                .arg(kMaximumMegabytes);
            continue;
        }
        // An empty address passes: such a setting may stay unset.
        if (!value.isEmpty() && !isAcceptableAddress(value))
            problems << QStringLiteral("%1 must be an https address (plain http only on loopback)")
                            .arg(QLatin1String(entry.key));
    }
    return problems;
}

qint64 Settings::imageCacheMaximumBytes() const
{
    bool ok = false;
    const qint64 megabytes = imageCacheMaxMegabytes.toLongLong(&ok);
    // A value validate would refuse gives 512 MiB here; the upper bound keeps the product within
    // qint64, as 1000000 MB is 1048576000000 bytes.
    if (!ok || megabytes <= 0 || megabytes > kMaximumMegabytes)
        return 512LL * 1024 * 1024;
    return megabytes * 1024 * 1024;
}

Settings Settings::load(const QStringList &arguments, QStringList *problems)
{
    Settings s = defaults();
    // TALVORA_SETTINGS_FILE wins over the default path, and the first "--settings" followed by a
    // name wins over both.
    QString file = qEnvironmentVariableIsSet("TALVORA_SETTINGS_FILE") ? qEnvironmentVariable("TALVORA_SETTINGS_FILE")
                                                                      : defaultFilePath();
    const int at = arguments.indexOf(QStringLiteral("--settings"));
    if (at >= 0 && at + 1 < arguments.size())
        file = arguments.at(at + 1);
    if (auto error = s.applyFile(file); error && problems)
        problems->append(*error);
    s.applyEnvironment();
    // Called without rest, so unknown arguments are left for the caller's own parsing.
    s.applyArguments(arguments);
    // problems is optional; with null, the file's error and validate's findings are dropped.
    if (problems)
        problems->append(s.validate());
    return s;
}

QString Settings::helpText()
{
    QString text = QStringLiteral("Settings (later wins: defaults, settings file, environment, options):\n");
    text += QStringLiteral("  settings file: %1 (or --settings FILE, TALVORA_SETTINGS_FILE)\n").arg(defaultFilePath());
    for (const auto &entry : entries()) {
        text += QStringLiteral("  --%1 VALUE  (%2)  %3\n")
                    .arg(QLatin1String(entry.key), QLatin1String(entry.env), QLatin1String(entry.help));
    }
    return text;
}

} // namespace talvora
