import QtQuick
import QtQuick.Controls
import Talvora.Common

// A link word: blue text that a click, or Enter, Return or Space while Tab has put the focus on it, activates.
Label {
    id: link

    signal activated()

    color: Theme.link
    font.weight: Font.Medium

    activeFocusOnTab: true
    Keys.onReturnPressed: link.activated()
    Keys.onEnterPressed: link.activated()
    Keys.onSpacePressed: link.activated()

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: link.activated()
    }

    FocusRing {
        outset: 3
        cornerRadius: 2
    }
}
