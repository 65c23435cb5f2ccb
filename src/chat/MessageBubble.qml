import QtQuick
import QtQuick.Controls.Material
import Talvora.Common
import Talvora.Markdown
import Talvora.Chat

// One chat message as a speech bubble: on the left with its tail at the bottom left for the assistant, on the right
// with its tail at the bottom right for the user. It fills the width it is given and places its bubble itself. A
// failed message shows an error icon beside the bubble (facing the middle of the list) and its error text under it.
//
// The markdown comes from `document` (a MarkdownBlockModel kept up to date by its owner), or from `content` when no
// document is given. A long message is drawn by several bubbles one above the other, each showing one block of the
// document: `part` ("top", "middle", "bottom") says which part of the bubble it is, `block` which block it shows.
// The first part of an answer that grew long while it was shown keeps the blocks it had then: `block` -1,
// `blockLimit` their number and `pieceLimit` the pieces of the last of them when it is a code block cut there.
Item {
    id: root
    objectName: "messageBubble"

    property bool isAssistant: false
    property string content: ""
    property MarkdownBlockModel document: null
    property string msgState: "sendSucc"
    property string errMsg: ""
    // The application window's width, for the bubble's maximum width.
    property real screenWidth: 0
    // A part of a long message's bubble, and what it shows of the document.
    property string part: "whole"
    property int block: -1
    // With `block` -1: how many of the document's first blocks the bubble shows (-1: all).
    property int blockLimit: -1
    property string blockKind: ""
    property int level: 0
    property string language: ""
    property var images: []
    property bool lastBlock: true
    property string codePart: "whole"
    property int pieceFrom: 0
    property int pieceLimit: -1
    // The whole text of the message, for a double tap (the content, unless its owner knows better).
    property var fullText: function() { return root.content }
    // In a message list: its selection and the message shown (see MarkdownText).
    property QtObject listSelection: null
    property double messageKey: -1
    signal doubleTapText(bool isAssistant, string content)

    // The message's whole markdown text.
    function messageText() { return root.fullText() }

    // Whether a point of this item lies on the bubble.
    function bubbleContains(x, y) {
        const p = body.mapFromItem(root, x, y)
        return p.x >= 0 && p.y >= 0 && p.x < body.width && p.y < body.height
    }

    // Fixed when the bubble is made.
    readonly property bool compact: AppServices.isCompactLayout()
    readonly property real sidePadding: compact ? 30 : 80
    readonly property bool whole: part === "whole"
    readonly property bool hasTop: whole || part === "top"
    readonly property bool hasBottom: whole || part === "bottom"
    readonly property bool errorForm: msgState === "error" && hasBottom
    readonly property real maxBubbleWidth: Math.max(10, (compact ? screenWidth : 0.7 * screenWidth) - 2 * sidePadding)
    // Space around the markdown inside the bubble.
    readonly property real hPadding: 12
    readonly property real vPadding: 9
    // One view of the document's blocks (all, or the first `blockLimit`), or one block of it.
    readonly property bool manyBlocks: block < 0
    readonly property Item markdown: manyBlocks ? wholeView.item : partView.item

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
                // A part of a long bubble takes the widest width, so that its parts line up.
                width: Math.max(10, Math.min(root.maxBubbleWidth, widest,
                                             root.whole && root.markdown ? root.markdown.naturalWidth
                                                                           + 2 * root.hPadding
                                                                         : Number.MAX_VALUE))
                height: Math.max(root.whole ? 10 : 0, (root.markdown ? root.markdown.height : 0)
                                 + (root.hasTop ? root.vPadding : 0) + (root.hasBottom ? root.vPadding : 0))
                anchors.verticalCenter: parent.verticalCenter

                BubblePainter {
                    objectName: "bubblePainter"
                    anchors.fill: parent
                    isUser: !root.isAssistant
                    part: root.part
                }

                Loader {
                    id: wholeView
                    active: root.manyBlocks
                    x: root.hPadding
                    y: root.vPadding
                    width: body.width - 2 * root.hPadding
                    sourceComponent: MarkdownView {
                        width: wholeView.width
                        height: implicitHeight
                        model: root.document
                        text: root.document ? "" : root.content
                        // The code theme follows the application's theme.
                        dark: root.Material.theme === Material.Dark
                        listSelection: root.listSelection
                        messageKey: root.messageKey
                        blockLimit: root.blockLimit
                        lastBlockPieces: root.pieceLimit
                        showsEnd: root.hasBottom
                    }
                }

                Loader {
                    id: partView
                    active: !root.manyBlocks
                    x: root.hPadding
                    y: root.hasTop ? root.vPadding : 0
                    width: body.width - 2 * root.hPadding
                    sourceComponent: MarkdownBlockView {
                        width: partView.width
                        model: root.document
                        index: root.block
                        kind: root.blockKind
                        level: root.level
                        language: root.language
                        images: root.images
                        last: root.lastBlock
                        codePart: root.codePart
                        pieceFrom: root.pieceFrom
                        pieceLimit: root.pieceLimit
                        listSelection: root.listSelection
                        messageKey: root.messageKey
                    }
                }

                // On the bubble itself: the text inside gets the presses first (for selecting), and this handler
                // still sees them.
                TapHandler {
                    objectName: "bubbleTaps"
                    gesturePolicy: TapHandler.DragThreshold
                    onDoubleTapped: root.doubleTapText(root.isAssistant, root.fullText())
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
