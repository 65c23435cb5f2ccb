import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// The application window: title, theme and the loading/toast overlay above every page.
ApplicationWindow {
    id: root
    objectName: "rootApp"

    title: "Talvora"
    width: 1100
    height: 720
    minimumWidth: 360
    minimumHeight: 480
    visible: true

    // Light theme only; the standard blue as primary and accent colour.
    Material.theme: Material.Light
    Material.primary: Material.Blue
    Material.accent: Material.Blue

    StartupGate {
        anchors.fill: parent
        // Everything the pages draw is clipped to the window (which changes nothing on screen): the scene graph then
        // needs one pipeline per material where it needed two, one for the contents of clipping views (the message
        // list) and one for the rest, and each costs the software OpenGL renderer several hundred KB.
        clip: true
    }

    // Lives in the window's overlay layer so it stays above pages, drawers and dialogs alike.
    ToastOverlay {
        parent: root.Overlay.overlay
        anchors.fill: parent
        z: 10000
    }
}
