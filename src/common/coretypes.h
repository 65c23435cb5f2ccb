/*
 * Each struct is an empty carrier that attaches QML registration to a class defined elsewhere:
 * QML_FOREIGN names the real class, QML_NAMED_ELEMENT sets the name QML uses, and QML_UNCREATABLE
 * makes any attempt to instantiate the type from QML fail with the quoted message. Screens still
 * receive instances through properties and invokables and can name the type in declarations.
 * Adding another core type to QML takes one more carrier of the same shape.
 */
#pragma once

// Makes the core's service types known to QML, so that screens can bind to their properties and use their enums.
// The services are created by the program, never by QML.

#include "appcoreservice.h"
#include "authservice.h"
#include "chat/baseaicontroller.h"
#include "chat/gptsingleaicontroller.h"
#include "chat/historylistmodel.h"
#include "chat/messagelistmodel.h"
#include "chat/mjsingleaicontroller.h"
#include "chathistoryservice.h"
#include "maincontroller.h"
#include "notificationservice.h"
#include "windowcontroller.h"

#include <QObject>
#include <QtQml/qqml.h>

namespace talvora::qml {

struct MainControllerForeign {
    // Q_GADGET gives the carrier the meta-object the registration macros attach to; the struct
    // itself has no members and is never instantiated.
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

// The chat objects the screens bind to. The QML names carry a "Model"/"Object" suffix where a view of the same
// name exists (ChatWindow.qml is the view of a ChatWindowObject).
struct WindowControllerForeign {
    Q_GADGET
    QML_FOREIGN(talvora::WindowController)
    QML_NAMED_ELEMENT(WindowController)
    QML_UNCREATABLE("WindowController is created by the program")
};

struct ChatWindowForeign {
    Q_GADGET
    QML_FOREIGN(talvora::ChatWindow)
    QML_NAMED_ELEMENT(ChatWindowObject)
    QML_UNCREATABLE("ChatWindowObject is created by the program")
};

struct ChatWindowListModelForeign {
    Q_GADGET
    QML_FOREIGN(talvora::ChatWindowListModel)
    QML_NAMED_ELEMENT(ChatWindowListModel)
    QML_UNCREATABLE("ChatWindowListModel is created by the program")
};

// The base class is registered as well, so a property typed as BaseAIController resolves in QML
// whichever derived controller it holds.
struct BaseAIControllerForeign {
    Q_GADGET
    QML_FOREIGN(talvora::BaseAIController)
    QML_NAMED_ELEMENT(BaseAIController)
    QML_UNCREATABLE("BaseAIController is created by the program")
};

struct GPTSingleAIControllerForeign {
    Q_GADGET
    QML_FOREIGN(talvora::GPTSingleAIController)
    QML_NAMED_ELEMENT(GPTSingleAIController)
    QML_UNCREATABLE("GPTSingleAIController is created by the program")
};

// The class that DrawingActions casts a window's controller to before sending image actions.
struct MJSingleAIControllerForeign {
    Q_GADGET
    QML_FOREIGN(talvora::MJSingleAIController)
    QML_NAMED_ELEMENT(MJSingleAIController)
    QML_UNCREATABLE("MJSingleAIController is created by the program")
};

struct MessageListModelForeign {
    Q_GADGET
    QML_FOREIGN(talvora::MessageListModel)
    QML_NAMED_ELEMENT(MessageListModel)
    QML_UNCREATABLE("MessageListModel is created by the program")
};

struct HistoryListModelForeign {
    Q_GADGET
    QML_FOREIGN(talvora::HistoryListModel)
    QML_NAMED_ELEMENT(HistoryListModel)
    QML_UNCREATABLE("HistoryListModel is created by the program")
};

struct ConfigListModelForeign {
    Q_GADGET
    QML_FOREIGN(talvora::ConfigListModel)
    QML_NAMED_ELEMENT(ConfigListModel)
    QML_UNCREATABLE("ConfigListModel is created by the program")
};

// Reaches the screens through AppServices.chatHistory, which is null while no user is signed in.
struct ChatHistoryServiceForeign {
    Q_GADGET
    QML_FOREIGN(talvora::ChatHistoryService)
    QML_NAMED_ELEMENT(ChatHistoryService)
    QML_UNCREATABLE("ChatHistoryService is created by the program")
};

} // namespace talvora::qml
