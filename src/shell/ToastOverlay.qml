import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl
import Talvora.Common

// The loading indicator (optional status text, optional black mask) and the success/error/info toasts of
// NotificationService. A toast takes the indicator's place and stays for toastDuration.
Item {
    id: overlay
    objectName: "toastOverlay"

    property NotificationService notifications: AppServices.notifications
    // How long a toast stays; NotificationService's duration unless a test sets another.
    property int toastDuration: notifications ? notifications.toastDurationMs : 2000

    readonly property bool loading: notifications ? notifications.loading : false
    readonly property bool masked: loading && notifications.loadingMask
    readonly property string loadingStatus: notifications ? notifications.loadingStatus : ""

    property int toastKind: NotificationService.Info
    property string toastText: ""
    property bool toastShown: false

    function showToast(kind, text) {
        toastKind = kind
        toastText = text
        toastShown = true
        toastTimer.restart()
    }

    Connections {
        target: overlay.notifications
        function onToast(kind, text) {
            overlay.showToast(kind, text)
        }
    }

    Timer {
        id: toastTimer
        interval: overlay.toastDuration
        onTriggered: overlay.toastShown = false
    }

    // While loading, nothing below can be clicked; with the mask the page is dimmed too.
    Rectangle {
        id: mask
        objectName: "loadingMask"
        anchors.fill: parent
        color: "black"
        opacity: overlay.masked ? 0.5 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 150 } }
    }

    MouseArea {
        objectName: "loadingBlocker"
        anchors.fill: parent
        enabled: overlay.loading
        visible: enabled
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
        preventStealing: true
        onWheel: wheel => wheel.accepted = true
    }

    component HudCard: Control {
        id: card
        property bool shown: false

        anchors.centerIn: parent
        padding: 20
        opacity: shown ? 1 : 0
        scale: shown ? 1 : 0.92
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 150; easing.type: Easing.OutCubic } }
        Behavior on scale { NumberAnimation { duration: 150; easing.type: Easing.OutCubic } }

        Material.theme: Material.Dark
        background: Rectangle {
            radius: 12
            color: "#2D3038"
            layer.enabled: card.visible
            layer.effect: ElevationEffect { elevation: 8 }
        }
    }

    HudCard {
        id: loadingCard
        objectName: "loadingCard"
        shown: overlay.loading && !overlay.toastShown
        width: Math.max(112, Math.min(implicitWidth, overlay.width * 0.7, 320))

        contentItem: Column {
            spacing: 12

            BusyIndicator {
                objectName: "loadingSpinner"
                anchors.horizontalCenter: parent.horizontalCenter
                running: loadingCard.visible
                Material.accent: "white"
            }

            Label {
                objectName: "loadingStatusText"
                visible: text.length > 0
                text: overlay.loadingStatus
                width: Math.min(implicitWidth, 280)
                anchors.horizontalCenter: parent.horizontalCenter
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                color: "white"
                font.pixelSize: 14
            }
        }
    }

    HudCard {
        id: toastCard
        objectName: "toastCard"
        shown: overlay.toastShown
        width: Math.max(112, Math.min(implicitWidth, overlay.width * 0.7, 320))

        contentItem: Column {
            spacing: 10

            Image {
                objectName: "toastIcon"
                anchors.horizontalCenter: parent.horizontalCenter
                width: 40
                height: 40
                sourceSize: Qt.size(80, 80)
                source: overlay.toastKind === NotificationService.Success ? "icons/toast_success.svg"
                      : overlay.toastKind === NotificationService.Error ? "icons/toast_error.svg"
                      : "icons/toast_info.svg"
            }

            Label {
                id: toastLabel
                objectName: "toastText"
                text: overlay.toastText
                width: Math.min(implicitWidth, 280)
                anchors.horizontalCenter: parent.horizontalCenter
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                color: "white"
                font.pixelSize: 14
            }
        }
    }
}
