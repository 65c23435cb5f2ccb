import QtQuick
import QtQuick.Controls
import Talvora.Common

// A small translucent chip button. A tap runs `tap` when the button is ready, and in any case makes it rest: it
// shows a spinner instead of its label and runs nothing until `cooldown` has passed since a tap (each tap starts its
// own timer; the first one to end makes the button ready).
Item {
    id: button
    objectName: "cooldownButton"

    // The label, already looked up by the caller.
    property string label
    property int cooldown: 10000
    readonly property bool ready: d.ready

    // The action.
    signal tap()

    implicitWidth: Math.max(44, chip.implicitWidth)
    implicitHeight: 26

    QtObject {
        id: d
        property bool ready: true
    }

    OneShotTimers {
        id: timers
        onFired: d.ready = true
    }

    Rectangle {
        id: chip
        objectName: "cooldownButtonChip"
        anchors.fill: parent
        implicitWidth: text.implicitWidth + 20
        radius: height / 2
        color: Qt.rgba(1, 1, 1, area.pressed ? 0.9 : 0.75)
        border.color: Qt.rgba(1, 1, 1, 0.9)

        Label {
            id: text
            objectName: "cooldownButtonLabel"
            anchors.centerIn: parent
            visible: d.ready
            text: button.label
            font.pixelSize: 12
            font.weight: Font.Medium
            color: Theme.textPrimary
        }

        BusyIndicator {
            objectName: "cooldownButtonSpinner"
            anchors.centerIn: parent
            width: 18
            height: 18
            padding: 0
            visible: !d.ready
            running: !d.ready
        }
    }

    MouseArea {
        id: area
        objectName: "cooldownButtonArea"
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: {
            const wasReady = d.ready
            d.ready = false
            timers.start(button.cooldown)
            if (wasReady)
                button.tap()
        }
    }
}
