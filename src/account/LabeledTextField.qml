import QtQuick
import QtQuick.Controls
import Talvora.Common

// A single-line, outlined text field with a floating label, filled white, at most 300 wide. The outline is light and
// turns darker while the field has focus; the label sits inside the field while it is empty and unfocused and floats
// onto the outline otherwise. The text lives in `controller` (a TextController).
Item {
    id: field

    property string label
    property TextController controller
    property bool obscure: false
    readonly property alias input: input
    readonly property alias text: input.text
    readonly property bool floated: input.activeFocus || input.text.length > 0

    signal accepted()

    implicitWidth: 300
    implicitHeight: frame.height + frame.y
    width: Math.min(300, parent ? parent.width : 300)

    Rectangle {
        id: frame
        objectName: "labeledTextFieldFrame"
        y: 8
        width: field.width
        height: 52
        radius: 10
        color: "white"
        border.width: input.activeFocus ? 1.5 : 1
        border.color: input.activeFocus ? Theme.fieldOutlineFocus : Theme.fieldOutline
        Behavior on border.color { ColorAnimation { duration: 120 } }
    }

    // Opens a gap in the outline under the floating label.
    Rectangle {
        x: floatingLabel.x - 4
        y: frame.y - 1
        width: floatingLabel.width + 8
        height: 3
        color: "white"
        visible: field.floated
    }

    TextField {
        id: input
        objectName: "labeledTextFieldInput"
        x: 2
        y: frame.y + 2
        width: frame.width - 4
        height: frame.height - 4
        leftPadding: 14
        rightPadding: 14
        topPadding: 0
        bottomPadding: 0
        verticalAlignment: TextInput.AlignVCenter
        background: null
        font.pixelSize: 15
        color: Theme.textPrimary
        selectByMouse: true
        echoMode: field.obscure ? TextInput.Password : TextInput.Normal
        // U+2219: as narrow as a Latin bullet also where the first font is a Chinese one (whose U+2022 is as wide as
        // a Chinese character).
        passwordCharacter: "\u2219"
        passwordMaskDelay: 0
        text: field.controller ? field.controller.text : ""
        onTextEdited: {
            if (field.controller)
                field.controller.text = text
        }
        onAccepted: field.accepted()

        TextEditMenu {}
    }

    Label {
        id: floatingLabel
        objectName: "labeledTextFieldLabel"
        x: 14
        y: field.floated ? frame.y - height / 2 : frame.y + (frame.height - height) / 2
        text: field.label
        font.pixelSize: field.floated ? 12 : 15
        color: input.activeFocus ? Theme.fieldOutlineFocus : Theme.fieldLabel
        Behavior on y { NumberAnimation { duration: 120; easing.type: Easing.OutCubic } }
        Behavior on font.pixelSize { NumberAnimation { duration: 120; easing.type: Easing.OutCubic } }

        // Clicks on the resting label focus the field.
        MouseArea {
            anchors.fill: parent
            enabled: !field.floated
            cursorShape: Qt.IBeamCursor
            onClicked: input.forceActiveFocus()
        }
    }
}
