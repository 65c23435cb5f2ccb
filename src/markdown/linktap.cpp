/*
 * Formats a tapped link's destination and title as one line and writes it to the markdown log
 * category.
 */
#include "linktap.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcMarkdown, "talvora.screens.markdown")

namespace talvora {

QString linkTapLine(const QString &destination, const QString &title)
{
    // Only a non-null title equal to the destination collapses; an empty but non-null title still
    // prints as "{destination, }".
    if (!title.isNull() && title == destination)
        return u'{' + destination + u'}';
    return u'{' + destination + QLatin1String(", ") + (title.isNull() ? QStringLiteral("null") : title) + u'}';
}

void logLinkTap(const QString &destination, const QString &title)
{
    qCInfo(lcMarkdown).noquote() << linkTapLine(destination, title);
}

} // namespace talvora
