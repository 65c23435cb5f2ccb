import QtQuick
import Talvora.Common
import Talvora.Settings

// Shows its content (sourceComponent) while the debug flag of AppCoreService is true and nothing otherwise,
// following changes of the flag.
Loader {
    id: debugOnly
    objectName: "debugOnly"

    readonly property AppCoreService appService: AppServices.appCore

    active: appService ? appService.isDebug : false
    visible: active
}
