/*
 * Holds the loading indicator's state and announces toasts by signal; every real change of that
 * state emits loadingChanged, and showing a toast first clears the loading indicator.
 */
#include "notificationservice.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcNotify, "talvora.notify")

namespace talvora {

NotificationService::NotificationService(QObject *parent)
    : QObject(parent)
{
}

void NotificationService::showLoading(const QString &status, bool mask)
{
    m_loading = true;
    m_loadingStatus = status;
    m_loadingMask = mask;
    Q_EMIT loadingChanged();
}

void NotificationService::dismissLoading()
{
    // Returning here keeps loadingChanged from firing when nothing was shown.
    if (!m_loading)
        return;
    m_loading = false;
    m_loadingStatus.clear();
    m_loadingMask = false;
    Q_EMIT loadingChanged();
}

void NotificationService::showToast(ToastKind kind, const QString &text)
{
    dismissLoading();
    qCInfo(lcNotify).noquote() << "toast" << static_cast<int>(kind) << text;
    Q_EMIT toast(static_cast<int>(kind), text);
}

} // namespace talvora
