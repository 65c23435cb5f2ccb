#pragma once

// Makes the core's service types known to QML, so that screens can bind to their properties and use their enums.
// The services are created by the program, never by QML.

#include "appcoreservice.h"
#include "authservice.h"
#include "maincontroller.h"
#include "notificationservice.h"

#include <QObject>
#include <QtQml/qqml.h>

namespace talvora::qml {

struct MainControllerForeign {
    Q_GADGET
    QML_FOREIGN(talvora::MainController)
    QML_NAMED_ELEMENT(MainController)
    QML_UNCREATABLE("MainController is created by the program")
};

struct AppCoreServiceForeign {
    Q_GADGET
    QML_FOREIGN(talvora::AppCoreService)
    QML_NAMED_ELEMENT(AppCoreService)
    QML_UNCREATABLE("AppCoreService is created by the program")
};

struct NotificationServiceForeign {
    Q_GADGET
    QML_FOREIGN(talvora::NotificationService)
    QML_NAMED_ELEMENT(NotificationService)
    QML_UNCREATABLE("NotificationService is created by the program")
};

struct AuthServiceForeign {
    Q_GADGET
    QML_FOREIGN(talvora::AuthService)
    QML_NAMED_ELEMENT(AuthService)
    QML_UNCREATABLE("AuthService is created by the program")
};

} // namespace talvora::qml
