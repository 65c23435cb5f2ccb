import QtQuick
import Talvora.Common

// What stands between two neighbours of a chat window's message list: nothing between the tips card and the first
// conversation; between two conversations a thin full-width rule whose label "The Chat Restart from here" sits on it
// near its start, on the window's background, interrupting the rule.
Item {
    id: separator
    objectName: "conversationSeparator"

    // True between two conversations; false for the empty separator.
    property bool rule: false
    // The colour behind the label: the window's background.
    property color background: Theme.page
    readonly property string label: rule ? AppServices.tr("The Chat Restart from here") : ""

    implicitWidth: parent ? parent.width : 0
    implicitHeight: rule ? 36 : 0

    Rectangle {
        objectName: "conversationSeparatorLine"
        visible: separator.rule
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width
        height: 1
        color: "#D5DAE3"
    }

    Rectangle {
        visible: separator.rule
        anchors.verticalCenter: parent.verticalCenter
        x: 24
        width: labelText.implicitWidth + 16
        height: labelText.implicitHeight + 2
        color: separator.background

        Text {
            id: labelText
            objectName: "conversationSeparatorLabel"
            anchors.centerIn: parent
            text: separator.label
            font.pixelSize: 12
            color: "#9A9FAE"
        }
    }
}
