import QtQuick
import QtQuick.Controls
import Talvora.Common

// Waits for the start-up services: a spinner on the login background until servicesReady, then the login frame.
// It never goes back.
//
// The first frame needs only the waiting page. The login frame is compiled in the background (on the engine's loader
// thread) from the start, while the first frame is drawn and the services start, so that it is built at once when
// they are ready; then, while the services are still starting (a stored login opens the user's storage), the window
// frame with the chat screens.
Item {
    id: gate
    objectName: "startupGate"

    readonly property bool servicesReady: AppServices.mainController ? AppServices.mainController.servicesReady
                                                                      : false
    readonly property url frameworkUrl: Qt.resolvedUrl("AppLoginFreamwork.qml")
    readonly property url windowFrameUrl: Qt.resolvedUrl("WindowFrameScreens.qml")
    // The background compilations; the engine keeps what they compiled for the loaders.
    property Component precompiled: null
    property Component precompiledWindowFrame: null

    Component.onCompleted: precompiled = Qt.createComponent(frameworkUrl, Component.Asynchronous)

    Connections {
        target: gate.precompiled
        enabled: gate.precompiledWindowFrame === null && !gate.servicesReady
        function onStatusChanged() {
            if (gate.precompiled.status === Component.Ready)
                gate.precompiledWindowFrame = Qt.createComponent(gate.windowFrameUrl, Component.Asynchronous)
        }
    }

    // The login frame, once the services are ready. It is built before the waiting page goes, so that the picture
    // both draw is still held when the login page asks for it: it is neither decoded again nor sent to the renderer
    // again, and the login page never shows without it.
    Loader {
        id: frameLoader
        objectName: "startupGateLoader"
        anchors.fill: parent
        active: gate.servicesReady
        source: gate.frameworkUrl
        onLoaded: AppServices.log("_StartupGateState: build (servicesReady: true)")
    }

    Loader {
        id: waitingLoader
        anchors.fill: parent
        active: frameLoader.item === null
        sourceComponent: waitingPage
        onLoaded: AppServices.log("_StartupGateState: build (servicesReady: false)")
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
