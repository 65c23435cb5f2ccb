import QtQuick
import QtQuick.Controls
import Talvora.Common

// Waits for the start-up services: a spinner on the login background until servicesReady, then the login frame.
// It never goes back.
Item {
    id: gate
    objectName: "startupGate"

    readonly property bool servicesReady: AppServices.mainController ? AppServices.mainController.servicesReady
                                                                      : false

    Loader {
        id: pageLoader
        objectName: "startupGateLoader"
        anchors.fill: parent
        sourceComponent: gate.servicesReady ? loginFramework : waitingPage
        onLoaded: AppServices.log("_StartupGateState: build (servicesReady: " + gate.servicesReady + ")")
    }

    Component {
        id: waitingPage

        LoginBackground {
            objectName: "startupBackground"

            BusyIndicator {
                objectName: "startupSpinner"
                anchors.centerIn: parent
                running: true
            }
        }
    }

    Component {
        id: loginFramework

        AppLoginFreamwork {}
    }
}
