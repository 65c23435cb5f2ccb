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
    }

    // Lives in the window's overlay layer so it stays above pages, drawers and dialogs alike.
    ToastOverlay {
        parent: root.Overlay.overlay
        anchors.fill: parent
        z: 10000
    }
}
