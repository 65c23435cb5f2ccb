/*
 * Loads the backend's start-up data and keeps it as JSON, with variant copies for QML. Each load
 * is a coroutine: it sends its request through retryParseRequest, uses a QPointer to check after
 * the await that the service still exists, and then takes the response. The config map keeps three
 * optional sub-maps flagged present or absent. The default pin rows yield a template row, and the
 * popular and discover lists are filled from the same class. Failures are logged and, when a
 * notification service is registered, shown as error toasts. It also names, validates and opens
 * the per-user storage box file.
 */
#include "appcoreservice.h"

#include "backend/parseclient.h"
#include "backend/retry.h"
#include "i18n/apptranslations.h"
#include "jsonvariant.h"
#include "locator.h"
#include "notificationservice.h"
#include "platform.h"
#include "settings.h"
#include "storage/privatefiles.h"
#include "storage/storagebox.h"

#include <QDir>
#include <QLoggingCategory>
#include <QPointer>
#include <QRegularExpression>
#include <QStandardPaths>

Q_LOGGING_CATEGORY(lcCore, "talvora.core")

namespace talvora {

namespace {

QString dump(const Json &value) { return QString::fromStdString(value.dump()); }

// tryFind allows a null result, so errorToast() shows nothing, rather than failing, when no
// notification service is registered.
NotificationService *notifications() { return ServiceLocator::instance().tryFind<NotificationService>(); }

void errorToast(const QString &text)
{
    if (auto *n = notifications())
        n->showError(text);
}

// A value the server sent for a sub-map: a map is taken, null or absent is absent, anything else is logged and
// treated as absent.
bool takeSubMap(const Json &result, const char *key)
{
    // For example, a config without "tips" and one with "tips": null both yield false; "tips": 3
    // is logged and also yields false.
    auto it = result.find(key);
    if (it == result.end() || it->is_null())
        return false;
    if (it->is_object())
        return true;
    qCWarning(lcCore).noquote() << QStringLiteral("AppCoreService getAppConfig: \"%1\" is not a map, ignored: %2")
                                       .arg(QLatin1String(key), dump(*it));
    return false;
}

} // namespace

AppCoreService::AppCoreService(QObject *parent)
    : QObject(parent)
{
}

AppCoreService::~AppCoreService() = default;

QCoro::Task<void> AppCoreService::initParse()
{
    const PackageInfo &package = PackageInfo::current();
    const Settings *settings = ServiceLocator::instance().find<Settings>();
    ParseSettings parse;
    parse.serverUrl = settings->serverUrl;
    parse.liveQueryUrl = settings->liveQueryUrl;
    parse.applicationId = settings->appId;
    parse.clientKey = settings->clientKey;
    // The client attaches the session token to its requests by itself.
    parse.autoSendSessionToken = true;
    parse.debug = false;
    parse.appName = package.appName;
    parse.packageName = package.packageName;
    parse.appVersion = package.version;
    // The client's data folder is the app data folder, the same base that boxFolder() uses by
    // default.
    parse.dataDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    co_await ServiceLocator::instance().find<ParseClient>()->initialize(parse);
}

QCoro::Task<void> AppCoreService::getAppConfig()
{
    // After the await, this may be gone, so self is checked before any member is touched.
    const QPointer<AppCoreService> self(this);
    const ParseResponse response = co_await requestAppConfig();
    if (!self)
        co_return;
    takeAppConfig(response);
}

QCoro::Task<ParseResponse> AppCoreService::requestAppConfig()
{
    const PackageInfo &package = PackageInfo::current();
    // Version fields are set and announced before the request leaves, so they show even when the
    // request fails.
    m_buildNumber = package.buildNumber;
    m_version = package.version;
    Q_EMIT versionChanged();

    Json params = Json::object();
    params["version"] = package.version.toStdString();
    params["appName"] = package.appName.toStdString();
    params["buildNumber"] = package.buildNumber.toStdString();
    params["packageName"] = package.packageName.toStdString();
    params["operatingSystem"] = operatingSystemName(nativePlatform()).toStdString(); // not the layout's choice
    params["operatingSystemVersion"] = operatingSystemVersion().toStdString();
    qCInfo(lcCore).noquote() << "getAppConfig params: " + dump(params);

    // The starter captures params by value, so it holds its own copy for as long as
    // retryParseRequest keeps it.
    auto *client = ServiceLocator::instance().find<ParseClient>();
    // Arguments of a co_await are named first: g++ 12 may destroy temporaries there twice.
    ParseRequestStarter request = [params](ParseClient &c) {
        return c.callFunction(QStringLiteral("getConfigs"), params);
    };
    const QString name = QStringLiteral("getConfigs");
    co_return co_await retryParseRequest(*client, *this, request, name);
}

void AppCoreService::takeAppConfig(const ParseResponse &response)
{
    // A null success result leaves the config untouched without a word, and other non-maps are
    // logged. On failure the earlier config stays and the error is toasted.
    if (response.success) {
        qCInfo(lcCore).noquote() << "response.success : " + dump(response.result);
        if (response.result.is_object()) {
            // The whole map is replaced and each flag is recomputed, so a sub-map the server
            // dropped becomes absent. All four signals fire even when a sub-map is unchanged.
            m_appConfig = response.result;
            m_hasTips = takeSubMap(m_appConfig, "tips");
            m_hasProInfo = takeSubMap(m_appConfig, "proInfo");
            if (m_hasProInfo)
                qCInfo(lcCore).noquote() << "AppCoreService getAppConfig proInfo " + dump(m_appConfig["proInfo"]);
            m_hasCopywriting = takeSubMap(m_appConfig, "copywriting");
            if (m_hasCopywriting)
                qCInfo(lcCore).noquote() << "AppCoreService getAppConfig copywriting " +
                                                dump(m_appConfig["copywriting"]);
            Q_EMIT appConfigChanged();
            Q_EMIT tipsChanged();
            Q_EMIT proInfoChanged();
            Q_EMIT copywritingChanged();
        } else if (!response.result.is_null()) {
            qCWarning(lcCore).noquote() << "AppCoreService getAppConfig: the result is not a map, ignored";
        }
    } else {
        qCWarning(lcCore).noquote() << response.error.toString();
        errorToast(response.error.toString());
    }
    qCInfo(lcCore).noquote() << "appConfig: " + dump(m_appConfig);
}

Json AppCoreService::subMap(const char *key, bool present) const
{
    // When the flag is false, an empty map is returned without a lookup. Otherwise the key is
    // looked up again, and anything but a map also yields an empty map.
    if (!present)
        return Json::object();
    auto it = m_appConfig.find(key);
    return it != m_appConfig.end() && it->is_object() ? *it : Json::object();
}

void AppCoreService::setTipsValue(const QString &key, const QVariant &value)
{
    if (!m_hasTips) {
        // No notice came from the server: the notice map is empty and stands on its own.
        return;
    }
    // Writes into the tips map inside m_appConfig, so appConfig carries the change too; the value
    // is converted by variantToJson.
    m_appConfig["tips"][key.toStdString()] = variantToJson(value);
    Q_EMIT tipsChanged();
    Q_EMIT appConfigChanged();
}

QCoro::Task<ParseResponse> AppCoreService::readAllRows(QString className)
{
    auto *client = ServiceLocator::instance().find<ParseClient>();
    // The starter copies className, and the task is returned without an await, so the caller's
    // co_await drives it.
    ParseRequestStarter request = [className](ParseClient &c) { return c.getAll(className); };
    return retryParseRequest(*client, *this, std::move(request), QStringLiteral("getAll ") + className);
}

QCoro::Task<void> AppCoreService::loadDefaultPinList()
{
    const QPointer<AppCoreService> self(this);
    const ParseResponse response = co_await requestDefaultPinList();
    if (!self)
        co_return;
    takeDefaultPinList(response);
}

QCoro::Task<ParseResponse> AppCoreService::requestDefaultPinList()
{
    return readAllRows(QStringLiteral("defaultPin"));
}

void AppCoreService::takeDefaultPinList(const ParseResponse &response)
{
    // On failure a translated error toast shows and the list stays as it was.
    if (!response.success) {
        errorToast(translate(QStringLiteral("Get discoverList config error!")));
        return;
    }
    if (!response.result.is_array())
        return;
    // Rows are appended to what the list already holds, and rows that are not maps are skipped.
    for (const Json &row : response.result) {
        if (!row.is_object())
            continue;
        m_defaultPinList.push_back(row);
        Q_EMIT defaultPinListChanged();
        auto flag = row.find("isTemplate");
        // An absent or null isTemplate means no template, a non-boolean is logged and skipped, and
        // only true makes the row the template.
        if (flag == row.end() || flag->is_null())
            continue;
        if (!flag->is_boolean()) {
            qCWarning(lcCore).noquote() << "loadDefaultPinList: \"isTemplate\" is not a boolean, ignored: " +
                                               dump(*flag);
            continue;
        }
        if (flag->get<bool>()) {
            // The template is a copy of the row with uniqueKey set to null; when several rows are
            // templates, the last one wins.
            Json templateRow = row;
            templateRow["uniqueKey"] = nullptr;
            m_templateConfig = std::move(templateRow);
        }
    }
}

QCoro::Task<void> AppCoreService::loadPopularList()
{
    const QPointer<AppCoreService> self(this);
    const QString className = QStringLiteral("popular");
    const ParseResponse response = co_await readAllRows(className);
    if (!self)
        co_return;
    if (!response.success) {
        errorToast(QStringLiteral("Get popular config error!"));
        co_return;
    }
    // An empty or non-array result leaves the list as it is and emits nothing.
    if (!response.result.is_array() || response.result.empty())
        co_return;
    for (const Json &row : response.result) {
        auto group = row.find("group");
        // Only rows whose group is the string "Popular" are kept; rows without a group, or with
        // another value or type there, are dropped.
        if (group != row.end() && group->is_string() && group->get<std::string>() == "Popular")
            m_popularList.push_back(row);
    }
    Q_EMIT popularListChanged();
}

QCoro::Task<void> AppCoreService::loadDiscoverList()
{
    const QPointer<AppCoreService> self(this);
    // Reads the same "popular" class as loadPopularList() but keeps every row, with no group
    // filter.
    const QString className = QStringLiteral("popular");
    const ParseResponse response = co_await readAllRows(className);
    if (!self)
        co_return;
    if (!response.success) {
        errorToast(translate(QStringLiteral("Get discoverList config error!")));
        co_return;
    }
    if (!response.result.is_array() || response.result.empty())
        co_return;
    for (const Json &row : response.result)
        m_discoverList.push_back(row);
    Q_EMIT discoverListChanged();
}

QString AppCoreService::boxFolder()
{
    // When set, the environment variable replaces the default "boxes" folder under app data.
    if (qEnvironmentVariableIsSet("TALVORA_BOX_DIR"))
        return qEnvironmentVariable("TALVORA_BOX_DIR");
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).filePath(QStringLiteral("boxes"));
}

bool AppCoreService::isValidObjectId(const QString &objectId)
{
    // The whole text: "$" alone would also match before a final line feed.
    static const QRegularExpression lettersAndDigits(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9]{1,64}")));
    // Only 1 to 64 ASCII letters and digits pass, so the file name built from the id cannot hold
    // separators or dots.
    return lettersAndDigits.match(objectId).hasMatch();
}

QString AppCoreService::boxFileName(const QString &objectId)
{
    // Object ids are case-sensitive, some file systems are not: an upper-case letter is written as "_" and the
    // letter in lower case, so "aB3" and "ab3" never share a file.
    QString name;
    // The reserve covers the worst case, an id that is all upper case (two characters each), plus
    // the 7 characters of ".sqlite".
    name.reserve(objectId.size() * 2 + 7);
    for (const QChar c : objectId) {
        if (c.isUpper())
            name += QLatin1Char('_') + c.toLower();
        else
            name += c;
    }
    // For example, "aB3" becomes "a_b3.sqlite" and "ab3" becomes "ab3.sqlite".
    return name + QStringLiteral(".sqlite");
}

QCoro::Task<bool> AppCoreService::initUserBox(QString objectId)
{
    // Validation comes first, so no folder is made and no file is opened for a refused id.
    if (!isValidObjectId(objectId)) {
        qCWarning(lcCore).noquote() << "initUserBox: refused an object id that is not letters and digits";
        co_return false;
    }
    const QString folder = boxFolder();
    storage::makePrivateFolder(folder);
    const QString path = QDir(folder).filePath(boxFileName(objectId));
    const QPointer<AppCoreService> self(this);
    auto box = co_await StorageBox::open(path);
    // If the service went away while the box opened, the box is dropped and false is returned.
    if (!self)
        co_return false;
    qCInfo(lcCore).noquote() << QStringLiteral("initUserBox %1 opened: %2").arg(objectId).arg(box != nullptr);
    if (!box)
        co_return false;
    // The box retries on its own; the user hears once that what they see is not being kept.
    box->setWriteFailureHandler([](const QString &) { errorToast(translate(kBoxWriteFailedText)); });
    // The new box replaces any earlier one held here, and userBoxChanged tells listeners to read
    // userBox() again.
    m_userBox = std::move(box);
    Q_EMIT userBoxChanged();
    co_return true;
}

QCoro::Task<void> AppCoreService::eraseUserBox()
{
    // The box stays alive until it is cleared, even if this service goes meanwhile.
    if (const std::shared_ptr<StorageBox> box = m_userBox)
        co_await box->clear();
}

void AppCoreService::setIsDebug(bool debug)
{
    if (m_isDebug == debug)
        return;
    m_isDebug = debug;
    Q_EMIT isDebugChanged();
}

// Each variant getter converts the JSON on every read, so QML sees the current state after each
// change signal. The sub-map getters go through subMap() and yield empty maps when the sub-map is
// absent.
QVariantMap AppCoreService::appConfigVariant() const { return jsonToVariant(m_appConfig).toMap(); }
QVariantMap AppCoreService::tipsVariant() const { return jsonToVariant(tips()).toMap(); }
QVariantMap AppCoreService::proInfoVariant() const { return jsonToVariant(proInfo()).toMap(); }
QVariantMap AppCoreService::copywritingVariant() const { return jsonToVariant(copywriting()).toMap(); }
QVariantList AppCoreService::popularListVariant() const { return jsonToVariant(m_popularList).toList(); }
QVariantList AppCoreService::discoverListVariant() const { return jsonToVariant(m_discoverList).toList(); }
QVariantList AppCoreService::defaultPinListVariant() const { return jsonToVariant(m_defaultPinList).toList(); }

} // namespace talvora
