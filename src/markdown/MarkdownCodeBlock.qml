import QtQuick
import Talvora.Markdown

// A code block in its frame: the language (when the fence names one) above the highlighted code, in the code font.
// The code comes in pieces of a few lines (MarkdownBlockModel.codePiece), one text item each: while the block grows
// only the last piece changes, so only that one is laid out again.
//
// A long block may be shown in parts, one part per row of a list: `part` is "whole" (the frame around all of it),
// "top" (the frame's top and the language line), "middle" or "bottom"; `pieceFrom` and `pieceLimit` choose the pieces.
Item {
    id: codeBlock

    property MarkdownBlockModel model
    property int index: -1
    property string language: ""
    property Item view
    property bool last: false
    property string part: "whole"
    property int pieceFrom: 0
    property int pieceLimit: -1
    // In a message list: its selection and the message shown (see MarkdownText).
    property QtObject listSelection: null
    property double messageKey: -1

    readonly property bool hasTop: part === "whole" || part === "top"
    readonly property bool hasBottom: part === "whole" || part === "bottom"
    readonly property real padding: 10
    readonly property real radius: 6
    // The longest line in characters. The width comes from it and the code font's advance, not from the texts'
    // implicit widths (which would make every text lay itself out twice).
    property int longestLine: 0
    readonly property real naturalWidth: Math.ceil(longestLine * (metrics.advanceWidth("0") - 0.3)) + 2 * padding + 2

    FontMetrics {
        id: metrics
        font.family: MarkdownFonts.codeFamily
        font.pixelSize: 14
    }

    implicitHeight: content.height + (hasBottom ? (last ? 0 : 12) : 0)
    height: implicitHeight

    // The frame: a rounded rectangle reaching past the part's edges that continue in another part, clipped there.
    Item {
        id: frameClip
        width: codeBlock.width
        height: content.height
        clip: !(codeBlock.hasTop && codeBlock.hasBottom)

        Rectangle {
            y: codeBlock.hasTop ? 0 : -codeBlock.radius - 1
            width: parent.width
            height: parent.height - y + (codeBlock.hasBottom ? 0 : codeBlock.radius + 1)
            radius: codeBlock.radius
            color: "#f6f8fa"
            border.color: "#e5e7eb"
        }
    }

    Column {
        id: content
        width: codeBlock.width
        topPadding: codeBlock.hasTop ? codeBlock.padding : 0
        bottomPadding: codeBlock.hasBottom ? codeBlock.padding : 0

        // The language line. Its height is set on a holder: a Text whose own height is bound to its implicit height
        // lays itself out again on the change and loops.
        Item {
            id: header
            x: codeBlock.padding
            width: languageText.implicitWidth
            height: codeBlock.hasTop && codeBlock.language.length > 0 ? languageText.implicitHeight + 4 : 0
            visible: height > 0

            Text {
                id: languageText
                text: codeBlock.language
                font.pixelSize: 12
                color: "#8c8c8c"
            }
        }

        Repeater {
            model: CodePieceModel {
                model: codeBlock.model
                block: codeBlock.index
                from: codeBlock.pieceFrom
                limit: codeBlock.pieceLimit
            }
            delegate: MarkdownText {
                id: pieceText
                required piece
                objectName: "codeText"
                x: codeBlock.padding
                width: codeBlock.width - 2 * codeBlock.padding
                view: codeBlock.view
                row: codeBlock.index
                blockModel: codeBlock.model
                listSelection: codeBlock.listSelection
                messageKey: codeBlock.messageKey
                wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
                font.family: MarkdownFonts.codeFamily
                font.pixelSize: 14
                font.letterSpacing: -0.3

                MarkdownTextBinder {
                    target: pieceText
                    model: codeBlock.model
                    block: codeBlock.index
                    piece: pieceText.piece
                }
            }
        }
    }
}
