import QtQuick

// Placeholder: the input area of a chat window.
Item {
    objectName: "chatInputBox"
    property QtObject aiController: null
    property QtObject windowController: null
    readonly property string text: ""
    readonly property bool inputFocused: false
    signal sent()
    signal inputTapped()
    function setInputText(text) {}
    function focusInput() {}
    function releaseFocus() {}
    implicitHeight: 120
}
