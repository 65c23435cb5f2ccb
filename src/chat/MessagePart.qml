import QtQuick
import Talvora.Common
import Talvora.Markdown
import Talvora.Chat

// A part of a long message's bubble: one block of its markdown document (a code block: a piece of its lines), with
// its part of the bubble behind it ("top", "middle", "bottom"). The parts of a message, one above the other, draw one
// bubble as wide as the bubble may be, laid out like MessageBubble.
Item {
    id: root
    objectName: "messagePart"

    property bool isAssistant: false
    property string part: "middle"
    property MarkdownBlockModel document: null
    property int block: -1
    property string blockKind: ""
    property int level: 0
    property string language: ""
    property var images: []
    property bool lastBlock: false
    property string codePart: "whole"
    property int pieceFrom: 0
    property int pieceLimit: -1
    // The application window's width, for the bubble's width.
    property real screenWidth: 0
    // The whole text of the message, for a double tap.
    property var fullText: function() { return "" }
    // In a message list: its selection and the message shown (see MarkdownText).
    property QtObject listSelection: null
    property double messageKey: -1
    signal doubleTapText(bool isAssistant, string content)

    readonly property bool compact: AppServices.isCompactLayout()
    readonly property real sidePadding: compact ? 30 : 80
    readonly property bool hasTop: part === "top" || part === "whole"
    readonly property bool hasBottom: part === "bottom" || part === "whole"
    readonly property real hPadding: 12
    readonly property real vPadding: 9
    readonly property real columnWidth: Math.max(0, width - 18 - sidePadding)
    readonly property real bubbleWidth: Math.max(10, Math.min(columnWidth, Math.max(10, (compact ? screenWidth
                                                                                       : 0.7 * screenWidth)
                                                                                      - 2 * sidePadding)))
    readonly property real bubbleX: isAssistant ? 18 : sidePadding + columnWidth - bubbleWidth
    readonly property Item markdown: blockView

    // Whether a point of this item lies on the bubble.
    function bubbleContains(x, y) {
        return x >= bubbleX && x < bubbleX + bubbleWidth && y >= 0 && y < height
    }

    // Whole pixels, so that the parts of a bubble meet without a seam.
    implicitHeight: Math.ceil(blockView.height + (hasTop ? vPadding : 0) + (hasBottom ? vPadding : 0))

    BubblePainter {
        objectName: "bubblePainter"
        x: root.bubbleX
        width: root.bubbleWidth
        height: root.height
        isUser: !root.isAssistant
        part: root.part

        TapHandler {
            gesturePolicy: TapHandler.DragThreshold
            onDoubleTapped: root.doubleTapText(root.isAssistant, root.fullText())
        }
    }

    MarkdownBlockView {
        id: blockView
        x: root.bubbleX + root.hPadding
        y: root.hasTop ? root.vPadding : 0
        width: root.bubbleWidth - 2 * root.hPadding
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
