import QtQuick
import QtQuick.Controls
import Talvora.Chat

// Waits for the start-up services: a spinner on the login background until servicesReady, then the login frame.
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
