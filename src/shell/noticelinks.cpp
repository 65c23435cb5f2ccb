/*
 * Lets QML open a notice's link only when it is an absolute http or https address with a host.
 * Each refusal or failed launch is logged.
 */
#include "noticelinks.h"

#include "accountactions.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcNotice, "talvora.screens.notice")

namespace talvora {

NoticeLinks::NoticeLinks(QObject *parent)
    : QObject(parent)
{
}

NoticeLinks *NoticeLinks::create(QQmlEngine *, QJSEngine *) { return new NoticeLinks; }

bool NoticeLinks::isWebAddress(const QUrl &url)
{
    const QString scheme = url.scheme();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
           && !url.host().isEmpty();
}

bool NoticeLinks::open(const QString &address) const
{
    // StrictMode marks malformed input invalid instead of repairing it, so isWebAddress refuses
    // it.
    const QUrl url(address, QUrl::StrictMode);
    // Short-circuiting means openExternal is never called for a refused address.
    const bool opened = isWebAddress(url) && AccountActions::openExternal(url);
    if (!opened)
        qCWarning(lcNotice).noquote() << QStringLiteral("Could not launch ") + address;
    return opened;
}

} // namespace talvora
