import QtQuick
import Talvora.Markdown
import Talvora.Chat

// A part of a long message's bubble that shows one text block of its markdown document (a paragraph, a heading, a
// quote, a list, raw HTML; a table has MessagePart). A streamed answer makes one whenever it gains such a block, so it
// holds only its part of the bubble and the text: no loader, no scroller, no handlers of its own.
MessagePartFrame {
    id: root
    objectName: "messagePart"

    property MarkdownBlockModel document: null
    property int block: -1
    property string blockKind: ""
    property int level: 0
    property bool lastBlock: false
    // The message list's selection and the message shown (see MarkdownText).
    property QtObject listSelection: null
    property double messageKey: -1

    readonly property bool quote: blockKind === "quote"

    // Whole pixels, so that the parts of a bubble meet without a seam.
    implicitHeight: Math.ceil(text.height + (lastBlock ? 0 : text.spaceBelow) + (hasTop ? vPadding : 0)
                              + (hasBottom ? vPadding : 0))

    // A quote's bar.
    Rectangle {
        visible: root.quote
        x: root.bubbleX + root.hPadding
        y: text.y
        width: 4
        height: text.height
        radius: 2
        color: "#d0d7de"
    }

    MarkdownText {
        id: text
        x: root.bubbleX + root.hPadding + (root.quote ? 14 : 0)
        y: root.hasTop ? root.vPadding : 0
        width: root.bubbleWidth - 2 * root.hPadding - (root.quote ? 14 : 0)
        row: root.block
        blockModel: root.document
        listSelection: root.listSelection
        messageKey: root.messageKey
        blockKind: root.blockKind
        level: root.level

        MarkdownTextBinder {
            target: text
            model: root.document
            block: root.block
        }
    }
}
