import QtQuick
import QtQuick.Controls
import Talvora.Common
import Talvora.Settings

// The chip of the check-in, copy and resend actions: a small grey text inside a thin, light grey, fully rounded
// outline (`outlined` false leaves the outline out). It takes its own taps (and Space or Enter once focused with Tab);
// the rest of its row does nothing.
AbstractButton {
    id: chip
    objectName: "settingChip"

    property bool outlined: true

    implicitWidth: label.implicitWidth + 20
    implicitHeight: 26
    focusPolicy: Qt.TabFocus
    hoverEnabled: true

    Keys.onReturnPressed: chip.clicked()
    Keys.onEnterPressed: chip.clicked()

    contentItem: Label {
        id: label
        objectName: "settingChipLabel"
        text: chip.text
        font.pixelSize: 12
        color: Theme.textSecondary
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }

    background: Rectangle {
        radius: height / 2
        color: chip.pressed ? Qt.rgba(0, 0, 0, 0.08) : chip.hovered ? Qt.rgba(0, 0, 0, 0.04) : "transparent"
        border.width: chip.outlined ? 1 : 0
        border.color: "#D5D8E0"
    }

    FocusRing {
        cornerRadius: chip.height / 2
    }

    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }
}
