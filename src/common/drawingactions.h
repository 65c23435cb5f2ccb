#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqml.h>

class QQmlEngine;
class QJSEngine;

namespace talvora {

// What the drawing results of an answer ask of the core: reading a drawing-image reference and sending the grid's
// upsample and variation requests to the window that started the task.
class DrawingActions : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit DrawingActions(QObject *parent = nullptr);
    static DrawingActions *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);

    // The words of a reference's alt text: {"valid": true, "chatKey", "taskObjectId", "imgCount", "width",
    // "height"}, or {"valid": false, "problem": why} for one that cannot be drawn as a drawing result.
    Q_INVOKABLE QVariantMap parseReference(const QString &alt) const;

    // Asks the first open window whose configuration's unique key is `chatKey` for an upsample ("u") or a variation
    // ("v") of picture `imgNumber` (1-4) of the task. Nothing happens, and false comes back, when no such window is
    // open or its controller is not a drawing controller.
    Q_INVOKABLE bool sendImageAction(const QString &chatKey, const QString &taskObjectId, const QString &type,
                                     int imgNumber) const;
};

} // namespace talvora
