import QtQuick
import QtQuick.Controls
import Talvora.Common

// One tab of the config side panel: its label centred vertically, padded left and right, with a short pill-shaped
// bar at the bottom. A selected tab draws its label heavy and the bar dark grey; the others draw the label regular
// and no bar. A tap (or Enter while it has the keyboard) emits tap().
Item {
    id: tab

    // Already translated.
    property string label
    property bool selected: false

    signal tap()

    implicitWidth: text.implicitWidth + 28
    implicitHeight: parent ? parent.height : 50

    Text {
        id: text
        objectName: "panelTabLabel"
        anchors.centerIn: parent
        text: tab.label
        font.pixelSize: 15
        font.weight: tab.selected ? Font.Black : Font.Normal
        color: tab.selected ? Theme.textPrimary : Theme.textSecondary
    }

    Rectangle {
        objectName: "panelTabBar"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 5
        width: 18
        height: 4
        radius: 2
        color: tab.selected ? "#3A3A3C" : "transparent"
    }

    // Tab reaches the tab; Enter, Return and Space select it.
    activeFocusOnTab: true
    Keys.onReturnPressed: tab.tap()
    Keys.onEnterPressed: tab.tap()
    Keys.onSpacePressed: tab.tap()

    TapHandler {
        onTapped: tab.tap()
    }
    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }
    FocusRing {
        outset: -4
        cornerRadius: 10
    }
}
