import QtQuick

// Placeholder: one chat message as a bubble.
Item {
    objectName: "messageBubble"
    property bool isAssistant: false
    property string content: ""
    property string msgState: "sendSucc"
    property string errMsg: ""
    property real screenWidth: 0
    signal doubleTapText(bool isAssistant, string content)
    implicitHeight: 20
}
