import QtQuick
import Talvora.Markdown
import Talvora.Chat

// A part of a long message's bubble that shows one block of its markdown document of any kind (a code block: a piece
// of its lines; a table with its sideways scrolling; pictures; a rule). Text blocks have MessageTextPart.
MessagePartFrame {
    id: root
    objectName: "messagePart"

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
    // In a message list: its selection and the message shown (see MarkdownText).
    property QtObject listSelection: null
    property double messageKey: -1

    readonly property Item markdown: blockView

    // Whole pixels, so that the parts of a bubble meet without a seam.
    implicitHeight: Math.ceil(blockView.height + (hasTop ? vPadding : 0) + (hasBottom ? vPadding : 0))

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
