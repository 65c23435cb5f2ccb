import QtQuick
import QtQuick.Controls
import Talvora.Common

// The emoji chooser: a sheet with a "Cancel" row above a grid of five columns, one white cell per emoji of the emoji
// table, in its order. The cell whose emoji is exactly `selected` has a blue border. The sheet scrolls as one piece
// (the grid does not scroll by itself). It changes no data: a tap on a cell emits select(emoji), "Cancel" emits
// cancel(), and the caller decides what they do.
Rectangle {
    id: chooser
    objectName: "emojiChooser"

    // The emoji to mark (the configuration's icon); compared as the whole character sequence.
    property string selected

    signal select(string emoji)
    signal cancel()

    readonly property var emojis: EmojiTable.emojis
    readonly property int columns: 5
    readonly property real cellSize: Math.floor((width - 32) / columns)
    // The sheet's scrolling area, for tests.
    readonly property alias sheet: sheet

    color: "#F1F5F9"

    // The cell of table row `index` while it is laid out (cells are made as they scroll into view), else null.
    function cellAt(index) {
        return sheet.itemAtIndex(index)
    }

    // The sheet: the "Cancel" row and the grid scroll together as one piece, 16 from the sheet's edges. Only the
    // cells in view (and a screen beyond) exist.
    GridView {
        id: sheet
        objectName: "emojiChooserSheet"
        anchors.fill: parent
        leftMargin: 16
        rightMargin: 16
        topMargin: 16
        bottomMargin: 16
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        cacheBuffer: Math.max(0, height)
        cellWidth: chooser.cellSize
        cellHeight: chooser.cellSize
        model: chooser.emojis
        ScrollBar.vertical: ScrollBar {}

        // "Cancel" at the start of its row, then a gap of 10.
        header: Item {
            width: sheet.width - sheet.leftMargin - sheet.rightMargin
            height: cancelText.implicitHeight + 12 + 10

            Text {
                id: cancelText
                objectName: "emojiChooserCancel"
                y: 6
                text: AppServices.tr("Cancel")
                color: "#333333"
                font.pixelSize: 15
                font.weight: Font.Medium

                TapHandler {
                    onTapped: chooser.cancel()
                }
                HoverHandler {
                    cursorShape: Qt.PointingHandCursor
                }
            }
        }

        // A white square set in by 2 on every side, its emoji centred; a tap anywhere on the cell chooses it.
        delegate: Item {
            id: cell
            required property int index
            required property string modelData
            readonly property bool marked: modelData === chooser.selected
            objectName: "emojiCell_" + index
            width: chooser.cellSize
            height: chooser.cellSize

            Rectangle {
                objectName: "emojiCellBox"
                anchors.fill: parent
                anchors.margins: 2
                radius: 10
                color: "white"
                border.width: cell.marked ? 1 : 0
                border.color: "#3C89FF"

                Text {
                    anchors.centerIn: parent
                    text: cell.modelData
                    font.family: Theme.emojiFamily
                    font.pixelSize: 20
                }
            }

            TapHandler {
                onTapped: chooser.select(cell.modelData)
            }
        }
    }
}
