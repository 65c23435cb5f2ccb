import QtQuick
import Talvora.Chat

// A code block in its frame: the language (when the fence names one) above the highlighted code, in the code font.
Item {
    id: block

    property int index: -1
    property string language: ""
    // The highlighted code comes in pieces of a few lines from the view's block model (codePiece()): while the block
    // grows only the last piece changes, so only its text is laid out again. codeRevision tells of a change.
    property int codeRevision: 0
    property Item view
    property bool last: false

    readonly property real padding: 10
    // The longest line in characters. The width comes from it and the code font's advance, not from the texts'
    // implicit widths (which would make every text lay itself out twice).
    property int longestLine: 0
    readonly property real naturalWidth: Math.ceil(longestLine * (metrics.advanceWidth("0") - 0.3)) + 2 * padding + 2

    FontMetrics {
        id: metrics
        font.family: MarkdownFonts.codeFamily
        font.pixelSize: 14
    }

    // Hands the pieces from `from` on their text; the pieces before did not change.
    function refreshPieces(from) {
        const model = block.view ? block.view.blockModel : null
        if (!model)
            return
        // Pieces are added and removed at the end only, so the others keep their items and their layout.
        const count = model.codePieceCount(block.index)
        while (pieceModel.count < count)
            pieceModel.append({})
        if (pieceModel.count > count)
            pieceModel.remove(count, pieceModel.count - count)
        for (let i = from; i < pieces.count; ++i) {
            const piece = pieces.itemAt(i)
            if (piece)
                piece.setPiece(model.codePiece(block.index, i))
        }
    }
    onCodeRevisionChanged: refreshPieces(block.view ? block.view.blockModel.codePiecesChangedFrom(block.index) : 0)
    Component.onCompleted: refreshPieces(0)

    ListModel {
        id: pieceModel
    }

    // Pieces far outside the window are not drawn: a long block costs the scene graph only what is on screen.
    function cull() {
        const window = block.Window.window
        if (!window || pieces.count < 3)
            return
        const margin = window.height
        for (let i = 0; i < pieces.count; ++i) {
            const piece = pieces.itemAt(i)
            if (!piece)
                continue
            const top = piece.mapToItem(null, 0, 0).y
            piece.shown = top + piece.height > -margin && top < window.height + margin
        }
    }
    Connections {
        target: pieces.count >= 3 ? block.Window.window : null
        function onAfterAnimating() { block.cull() }
    }

    implicitHeight: frame.height + (last ? 0 : 12)
    height: implicitHeight

    Rectangle {
        id: frame
        width: block.width
        height: header.height + code.height + 2 * block.padding
        radius: 6
        color: "#f6f8fa"
        border.color: "#e5e7eb"

        // The language line. Its height is set on a holder: a Text whose own height is bound to its implicit height
        // lays itself out again on the change and loops.
        Item {
            id: header
            x: block.padding
            y: block.padding
            width: languageText.implicitWidth
            height: block.language.length > 0 ? languageText.implicitHeight + 4 : 0
            visible: block.language.length > 0

            Text {
                id: languageText
                text: block.language
                font.pixelSize: 12
                color: "#8c8c8c"
            }
        }
        Column {
            id: code
            x: block.padding
            y: block.padding + header.height
            width: frame.width - 2 * block.padding
            Repeater {
                id: pieces
                model: pieceModel
                delegate: Item {
                    id: holder
                    required property int index
                    property string shownPiece
                    property alias shown: pieceText.visible
                    width: code.width
                    height: pieceText.height
                    // Laid out again only when this piece's text changed.
                    function setPiece(piece) {
                        if (piece !== shownPiece) {
                            shownPiece = piece
                            pieceText.text = piece
                        }
                    }
                    Component.onCompleted: {
                        if (block.view)
                            setPiece(block.view.blockModel.codePiece(block.index, index))
                    }

                    MarkdownText {
                        id: pieceText
                        objectName: "codeText"
                        width: holder.width
                        view: block.view
                        row: block.index
                        wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
                        font.family: MarkdownFonts.codeFamily
                        font.pixelSize: 14
                        font.letterSpacing: -0.3
                    }
                }
            }
        }
    }
}
