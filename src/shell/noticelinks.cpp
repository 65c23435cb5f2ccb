#include "noticelinks.h"

#include <QDesktopServices>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcNotice, "talvora.screens.notice")

namespace talvora {

namespace {

NoticeLinks::Opener &opener()
{
    static NoticeLinks::Opener current;
    return current;
}

} // namespace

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
    const QUrl url(address, QUrl::StrictMode);
    bool opened = false;
    if (isWebAddress(url))
        opened = opener() ? opener()(url) : QDesktopServices::openUrl(url);
    if (!opened)
        qCWarning(lcNotice).noquote() << QStringLiteral("Could not launch ") + address;
    return opened;
}

NoticeLinks::Opener NoticeLinks::setOpener(Opener replacement)
{
    return std::exchange(opener(), std::move(replacement));
}

} // namespace talvora
