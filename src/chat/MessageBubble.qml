import QtQuick
import QtQuick.Controls.Material
import Talvora.Common
import Talvora.Chat

// One chat message as a speech bubble: on the left with its tail at the bottom left for the assistant, on the right
// with its tail at the bottom right for the user. It fills the width it is given and places its bubble itself. A
// failed message shows an error icon beside the bubble (facing the middle of the list) and its error text under it.
Item {
    id: root
    objectName: "messageBubble"

    property bool isAssistant: false
    property string content: ""
    property string msgState: "sendSucc"
    property string errMsg: ""
    // The application window's width, for the bubble's maximum width.
    property real screenWidth: 0
    signal doubleTapText(bool isAssistant, string content)

    // Fixed when the bubble is made.
    readonly property bool compact: AppServices.isCompactLayout()
    readonly property real sidePadding: compact ? 30 : 80
    readonly property bool errorForm: msgState === "error"
    readonly property real maxBubbleWidth: Math.max(10, (compact ? screenWidth : 0.7 * screenWidth) - 2 * sidePadding)
    // Space around the markdown inside the bubble.
    readonly property real hPadding: 12
    readonly property real vPadding: 9

    implicitHeight: column.height

    Column {
        id: column
        objectName: "bubbleColumn"
        x: root.isAssistant ? 18 : root.sidePadding
        width: Math.max(0, root.width - 18 - root.sidePadding)
        spacing: 4

        Row {
            id: bubbleRow
            objectName: "bubbleRow"
            x: root.isAssistant ? 0 : column.width - width
            spacing: 6
            // The icon faces the middle: before a user's bubble, after an assistant's.
            layoutDirection: root.isAssistant ? Qt.LeftToRight : Qt.RightToLeft

            Item {
                id: body
                objectName: "bubbleBody"
                readonly property real widest: root.errorForm ? column.width - errorIcon.width - bubbleRow.spacing
                                                              : column.width
                width: Math.max(10, Math.min(root.maxBubbleWidth, widest,
                                             markdown.naturalWidth + 2 * root.hPadding))
                height: Math.max(10, markdown.height + 2 * root.vPadding)
                anchors.verticalCenter: parent.verticalCenter

                BubblePainter {
                    objectName: "bubblePainter"
                    anchors.fill: parent
                    isUser: !root.isAssistant
                }

                MarkdownView {
                    id: markdown
                    x: root.hPadding
                    y: root.vPadding
                    width: body.width - 2 * root.hPadding
                    height: implicitHeight
                    text: root.content
                    // The code theme follows the application's theme.
                    dark: root.Material.theme === Material.Dark
                }

                // On the bubble itself: the text inside gets the presses first (for selecting), and this handler
                // still sees them.
                TapHandler {
                    objectName: "bubbleTaps"
                    gesturePolicy: TapHandler.DragThreshold
                    onDoubleTapped: root.doubleTapText(root.isAssistant, root.content)
                }
            }

            Image {
                id: errorIcon
                objectName: "errorIcon"
                visible: root.errorForm
                width: visible ? 20 : 0
                height: 20
                anchors.verticalCenter: parent.verticalCenter
                source: root.errorForm ? "qrc:/assets/images/ic_msg_err_state.png" : ""
                sourceSize: Qt.size(40, 40)
                fillMode: Image.PreserveAspectFit
            }
        }

        Text {
            id: errorLine
            objectName: "errorLine"
            visible: root.errorForm
            // Inset on the tail's side.
            x: root.isAssistant ? 12 : column.width - width - 12
            width: Math.min(implicitWidth, column.width - 12)
            text: root.errMsg
            wrapMode: Text.Wrap
            horizontalAlignment: root.isAssistant ? Text.AlignLeft : Text.AlignRight
            font.pixelSize: 12
            color: "#a0a0a0"
        }
    }
}
