/*
 * Serves the drawing results shown in an answer: it turns a reference's alt text into a plain map
 * QML can read, and routes upsample and variation requests to the open window whose controller
 * belongs to that chat configuration.
 */
#include "drawingactions.h"

#include "chat/drawingreference.h"
#include "chat/mjsingleaicontroller.h"
#include "locator.h"
#include "windowcontroller.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcDrawingResults, "talvora.screens.drawing")

namespace talvora {

DrawingActions::DrawingActions(QObject *parent)
    : QObject(parent)
{
}

DrawingActions *DrawingActions::create(QQmlEngine *, QJSEngine *) { return new DrawingActions; }

QVariantMap DrawingActions::parseReference(const QString &alt) const
{
    QString problem;
    const auto reference = DrawingReference::parse(alt, &problem);
    if (!reference)
        return {{QStringLiteral("valid"), false}, {QStringLiteral("problem"), problem}};
    return {{QStringLiteral("valid"), true},
            {QStringLiteral("chatKey"), reference->chatKey},
            {QStringLiteral("taskObjectId"), reference->taskObjectId},
            {QStringLiteral("imgCount"), reference->imgCount},
            {QStringLiteral("width"), reference->width},
            {QStringLiteral("height"), reference->height}};
}

bool DrawingActions::sendImageAction(const QString &chatKey, const QString &taskObjectId, const QString &type,
                                     int imgNumber) const
{
    auto *windows = ServiceLocator::instance().tryFind<WindowController>();
    if (!windows)
        return false;
    ChatWindowListModel *list = windows->chatWindowList();
    BaseAIController *first = nullptr;
    // The loop stops at the first window whose key matches; later windows with the same key are
    // never tried, even when the first one's controller is not a drawing controller.
    for (int i = 0; i < list->count() && !first; ++i) {
        BaseAIController *candidate = list->get(i)->aiController();
        if (candidate && candidate->configUniqueKey() == chatKey)
            first = candidate;
    }
    auto *controller = qobject_cast<MJSingleAIController *>(first);
    if (!controller) {
        qCInfo(lcDrawingResults).noquote() << "sendImageAction: no open drawing window for" << chatKey;
        return false;
    }
    controller->imageOpt(taskObjectId, type, imgNumber);
    return true;
}

} // namespace talvora
