import QtQuick
import QtQuick.Controls
import Talvora.Common

// A full-width, rounded, tappable box with its label centred in white on the brand gradient and a soft shadow
// below. It has no disabled and no busy state: every tap emits clicked().
Item {
    id: button

    property string label

    signal clicked()

    implicitWidth: 300
    implicitHeight: 48

    // Tab reaches the button; Enter, Return and Space act like a click.
    activeFocusOnTab: true
    Keys.onReturnPressed: button.clicked()
    Keys.onEnterPressed: button.clicked()
    Keys.onSpacePressed: button.clicked()

    SoftShadow {
        anchors.fill: box
        radius: box.radius
        color: Qt.rgba(0.45, 0.42, 1.0, 0.30)
        blur: 10
        offsetY: 5
    }

    Rectangle {
        id: box
        objectName: "gradientButtonBox"
        anchors.fill: parent
        radius: 12
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: Theme.brandStart }
            GradientStop { position: 1; color: Theme.brandEnd }
        }

        // Pressed and hovered feedback over the gradient.
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: area.pressed ? Qt.rgba(0, 0, 0, 0.12) : area.containsMouse ? Qt.rgba(1, 1, 1, 0.10) : "transparent"
        }

        Label {
            objectName: "gradientButtonLabel"
            anchors.centerIn: parent
            text: button.label
            color: "white"
            font.pixelSize: 16
            font.weight: Font.DemiBold
            font.letterSpacing: 0.3
        }
    }

    MouseArea {
        id: area
        objectName: "gradientButtonArea"
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }

    FocusRing {
        outset: 3
        cornerRadius: box.radius
    }
}
