import QtQuick
import QtQuick.Controls
import Talvora.Common

// Waits for the start-up services: a spinner on the login background until servicesReady, then the login frame.
// It never goes back.
//
// The first frame needs only the waiting page: the login frame, and every screen it may show, is compiled in the
// background after the first frame, so that it is built at once when the services are ready.
Item {
    id: gate
    objectName: "startupGate"

    readonly property bool servicesReady: AppServices.mainController ? AppServices.mainController.servicesReady
                                                                      : false
    readonly property url frameworkUrl: Qt.resolvedUrl("AppLoginFreamwork.qml")
    // The background compilation; the engine keeps what it compiled for the loader below.
    property Component precompiled: null

    Connections {
        target: gate.Window.window
        enabled: gate.precompiled === null && !gate.servicesReady
        function onFrameSwapped() { gate.precompiled = Qt.createComponent(gate.frameworkUrl, Component.Asynchronous) }
    }

    Loader {
        id: pageLoader
        objectName: "startupGateLoader"
        anchors.fill: parent
        sourceComponent: gate.servicesReady ? null : waitingPage
        source: gate.servicesReady ? gate.frameworkUrl : ""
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
}
