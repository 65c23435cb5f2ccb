import QtQuick
import QtQuick.Controls
import Talvora.Common

// A button of the input box's toolbar: an icon and its label in a small rounded box, white, a translucent grey
// while the pointer is over it.
Rectangle {
    id: button

    property int iconCode: 0
    property string label: ""
    readonly property bool hovered: hover.hovered

    signal tapped()

    implicitWidth: row.implicitWidth + 16
    implicitHeight: 30
    radius: 6
    color: hovered ? Qt.rgba(158 / 255, 158 / 255, 158 / 255, 0.25) : "white"

    // Tab reaches the button; Enter, Return and Space act like a tap.
    activeFocusOnTab: true
    Keys.onReturnPressed: button.tapped()
    Keys.onEnterPressed: button.tapped()
    Keys.onSpacePressed: button.tapped()

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 4

        Icon {
            anchors.verticalCenter: parent.verticalCenter
            code: button.iconCode
            size: 17
            color: Theme.textPrimary
        }
        Label {
            anchors.verticalCenter: parent.verticalCenter
            text: button.label
            font.pixelSize: 13
            color: Theme.textPrimary
        }
    }

    HoverHandler {
        id: hover
        cursorShape: Qt.PointingHandCursor
    }
    TapHandler {
        onTapped: button.tapped()
    }

    FocusRing {
        cornerRadius: button.radius
    }
}
