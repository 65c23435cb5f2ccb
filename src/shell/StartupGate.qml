import QtQuick
import QtQuick.Controls
import Talvora.Common

// Waits for the start-up services: a spinner on the login background until servicesReady, then the login frame.
// It never goes back.
//
// The first frame needs only the waiting page. The login frame is compiled in the background (on the engine's loader
// thread) from the gate's creation on, while the first frame is drawn and the services start, so that it is built at
// once when they are ready. The window frame with the chat screens is compiled in the background too (and the icon
// fonts' files read) when the services are still starting once the first frame is drawn (a stored login opens the
// user's storage, or the server is slow); otherwise the login frame does so once its page has come in. Its
// compilation never holds up the login page: the loader thread holds the engine's type registry while it compiles the
// chat screens' modules.
Item {
    id: gate
    objectName: "startupGate"

    readonly property bool servicesReady: AppServices.mainController ? AppServices.mainController.servicesReady
                                                                      : false
    readonly property url frameworkUrl: Qt.resolvedUrl("AppLoginFreamwork.qml")
    readonly property url windowFrameUrl: Qt.resolvedUrl("WindowFrameScreens.qml")
    // The background compilations; the engine keeps what they compiled.
    property Component precompiled: null
    property Component precompiledWindowFrame: null
    property bool firstFrameDrawn: false

    Connections {
        target: gate.Window.window
        enabled: !gate.firstFrameDrawn
        function onFrameSwapped() {
            gate.firstFrameDrawn = true
            if (gate.servicesReady)
                return
            gate.precompiledWindowFrame = Qt.createComponent(gate.windowFrameUrl, Component.Asynchronous)
            IconFont.prepareFonts()
        }
    }

    // The waiting page's picture has gone to the renderer: a frame has been synchronised since it was decoded.
    readonly property bool pictureReady: waitingLoader.item !== null && waitingLoader.item.pictureReady
    property bool pictureSynchronized: false
    Connections {
        target: gate.Window.window
        enabled: gate.pictureReady && !gate.pictureSynchronized
        // Comes from the thread that renders, after the frame's synchronisation; handled here once the UI thread
        // goes on.
        function onAfterSynchronizing() { gate.pictureSynchronized = true }
    }

    // The login frame, once the services are ready. It is built before the waiting page goes, so that the picture
    // both draw is still held when the login page asks for it: it is neither decoded again nor sent to the renderer
    // again, and the login page never shows without it. A picture decoded since the last frame goes to the renderer
    // in a frame of its own first, so that sending it (the largest part of that frame) overlaps the build.
    readonly property bool frameMayBuild: servicesReady && (pictureSynchronized || !pictureReady)
    // Set once and for all: the gate never goes back.
    property bool frameBuilt: false
    onFrameMayBuildChanged: if (frameMayBuild) frameBuilt = true
    Component.onCompleted: {
        // With the services ready already, the login frame is compiled and built at once.
        precompiled = Qt.createComponent(frameworkUrl, servicesReady ? Component.PreferSynchronous
                                                                     : Component.Asynchronous)
        frameBuilt = frameMayBuild
    }

    Loader {
        id: frameLoader
        objectName: "startupGateLoader"
        anchors.fill: parent
        active: gate.frameBuilt
        // The background compilation itself: built at once when ready, or when it is (without waiting on the
        // engine's loader thread, which may be compiling the window frame meanwhile).
        sourceComponent: gate.precompiled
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
