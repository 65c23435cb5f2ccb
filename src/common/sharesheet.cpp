#include "sharesheet.h"

#include "i18n/apptranslations.h"
#include "locator.h"
#include "notificationservice.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcShare, "talvora.screens.share")

namespace talvora {

void ShareSheet::shareText(const QString &text)
{
    qCInfo(lcShare).noquote() << "share: no share facility on this platform; the text goes on the clipboard";
    QGuiApplication::clipboard()->setText(text);
    if (auto *notifications = ServiceLocator::instance().tryFind<NotificationService>())
        notifications->showSuccess(translate(QStringLiteral("Copied")));
}

} // namespace talvora
