#pragma once

#include "coretypes.h"

#include <QObject>
#include <QString>
#include <QtQml/qqml.h>

namespace talvora {

// What the chat list needs of the core that the services do not offer to QML: removing a configuration named by its
// unique key (its open window is closed, the list is stored) and starting a chat from a preset row
// exactly as the server sent it.
class ChatListSupport : public QObject {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit ChatListSupport(QObject *parent = nullptr);

    // Deletes the configuration with this unique key from `history`; false (nothing happens) when `history` is null
    // or lists no such configuration.
    Q_INVOKABLE bool deleteConfig(talvora::ChatHistoryService *history, const QString &uniqueKey) const;
    // Starts a chat from row `index` of the server's preset list (AppCoreService::popularList), passed on as it came
    // from the server; yields what WindowController::createChat yields, false without a controller, service or row.
    Q_INVOKABLE bool createChatFromPreset(talvora::WindowController *controller, talvora::AppCoreService *appCore,
                                          int index) const;
};

} // namespace talvora
