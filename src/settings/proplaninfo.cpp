/*
 * Turns the "proInfo" map of AppCoreService into the texts, rows and service card the Pro plan
 * views bind to. The constructor reads the current map once. When the service is registered, it
 * reads the map again on each proInfoChanged. Without the service it reads an empty map, so every
 * property holds its default. read() replaces all fields and then emits a single changed(), so a
 * view never sees old and new values mixed.
 */
#include "proplaninfo.h"

#include "appcoreservice.h"
#include "locator.h"

namespace talvora {

namespace {

// The text under `key` of `map`; `fallback` when the map has no text there.
QString textOf(const Json &map, const char *key, const QString &fallback = {})
{
    // Anything that is not an object, such as null or an array, yields the fallback at once.
    if (!map.is_object())
        return fallback;
    const auto it = map.find(key);
    // Only a string counts: {"title": 5} gives the fallback, "" by default.
    return it != map.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : fallback;
}

} // namespace

ProPlanInfo::ProPlanInfo(QObject *parent)
    : QObject(parent)
{
    AppCoreService *core = ServiceLocator::instance().tryFind<AppCoreService>();
    if (core) {
        // The current map is read from core when the signal fires, not taken from a signal
        // argument. Using `this` as context drops the connection when this object is destroyed.
        connect(core, &AppCoreService::proInfoChanged, this, [this, core] { read(core->proInfo()); });
        // Read now so the properties hold values before any change arrives.
        read(core->proInfo());
    } else {
        // An empty object gives every default: the two fixed titles, empty texts, no rows and no
        // service.
        read(Json::object());
    }
}

void ProPlanInfo::read(const Json &proInfo)
{
    m_getProTitle = textOf(proInfo, "getProTitle", QStringLiteral("Get Pro Plan"));
    m_proTitle = textOf(proInfo, "proTitle", QStringLiteral("Pro Plan"));
    m_title = textOf(proInfo, "title");

    m_infoList.clear();
    const auto list = proInfo.is_object() ? proInfo.find("infoList") : proInfo.end();
    // Rows that are not objects are skipped. For example, ["x", {"title":"A"}] yields one row:
    // emojiIcon "", title "A", description "".
    if (proInfo.is_object() && list != proInfo.end() && list->is_array()) {
        for (const Json &row : *list) {
            if (!row.is_object())
                continue;
            m_infoList.append(QVariantMap{{QStringLiteral("emojiIcon"), textOf(row, "emojiIcon")},
                                          {QStringLiteral("title"), textOf(row, "title")},
                                          {QStringLiteral("description"), textOf(row, "description")}});
        }
    }

    // nlohmann's value() throws on a non-object, so the object check comes first. A missing
    // "service" gives null, which fails every test below.
    const Json service = proInfo.is_object() ? proInfo.value("service", Json()) : Json();
    const auto code = service.is_object() ? service.find("serviceCode") : service.end();
    // Whether there is a service depends only on a string "serviceCode"; title and description may
    // still be "".
    m_hasService = service.is_object() && code != service.end() && code->is_string();
    m_serviceTitle = m_hasService ? textOf(service, "title") : QString();
    m_serviceDescription = m_hasService ? textOf(service, "description") : QString();
    // The picture address is the serviceCode text itself.
    const QUrl picture = m_hasService ? QUrl(QString::fromStdString(code->get<std::string>())) : QUrl();
    m_servicePicture = isFetchable(picture) ? picture : QUrl();
    Q_EMIT changed();
}

bool ProPlanInfo::isFetchable(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

} // namespace talvora
