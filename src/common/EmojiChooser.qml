import QtQuick
import QtQuick.Controls
import Talvora.Common

// The emoji chooser: a sheet with a "Cancel" row above a grid of five columns, one white cell per emoji of the emoji
// table, in its order. The cell whose emoji is exactly `selected` has a blue border. The sheet scrolls as one piece
// (the grid does not scroll by itself). It changes no data: a tap on a cell (or Enter on the cell the keyboard is
// on) emits select(emoji), "Cancel" emits cancel(), and the caller decides what they do.
Rectangle {
    id: chooser
    objectName: "emojiChooser"

    // The emoji to mark (the configuration's icon); compared as the whole character sequence.
    property string selected

    signal select(string emoji)
    signal cancel()

    readonly property var emojis: EmojiTable.emojis
    readonly property int columns: 5
    // The cells fill the width between the margins, up to a size where a wide sheet would show only a row or two;
    // beyond it the grid stands in the middle of the sheet.
    readonly property int maxCellSize: 80
    readonly property real cellSize: Math.min(maxCellSize, Math.floor((width - 32) / columns))
    // The sheet's scrolling area, for tests.
    readonly property alias sheet: sheet

    color: "#F1F5F9"

    // The cell of table row `index` while it is laid out (cells are made as they scroll into view), else null.
    function cellAt(index) {
        return sheet.itemAtIndex(index)
    }

    // Set once the keyboard works in the sheet: the cell it is on shows an outline. A chooser opened with the mouse
    // shows none until a key is pressed.
    property bool keyboardUsed: false

    // Shows the sheet from its top and gives the grid the keyboard, on the first cell: the arrows move from cell to
    // cell, Enter or Space chooses; Tab goes between the grid and "Cancel". `byKeyboard`: the chooser was opened
    // with a key.
    function focusGrid(byKeyboard) {
        keyboardUsed = byKeyboard === true
        sheet.currentIndex = 0
        sheet.positionViewAtBeginning()
        focusCurrentCell(Qt.TabFocusReason)
    }

    // The grid's own focus goes to whatever inside it had it last ("Cancel" lies inside it too): the current cell
    // takes it by name.
    function focusCurrentCell(reason) {
        if (sheet.currentItem)
            sheet.currentItem.forceActiveFocus(reason)
        else
            sheet.forceActiveFocus(reason)
    }

    function chooseCurrent() {
        if (sheet.currentIndex >= 0 && sheet.currentIndex < emojis.length)
            select(emojis[sheet.currentIndex])
    }

    // The sheet: the "Cancel" row and the grid scroll together as one piece, 16 from the sheet's edges. Only the
    // cells in view (and a screen beyond) exist.
    GridView {
        id: sheet
        objectName: "emojiChooserSheet"
        x: Math.round((chooser.width - width) / 2)
        width: chooser.cellSize < chooser.maxCellSize ? chooser.width : chooser.columns * chooser.cellSize + 32
        height: chooser.height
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
        keyNavigationEnabled: true
        ScrollBar.vertical: ScrollBar {}

        Keys.onPressed: (event) => {
            chooser.keyboardUsed = true
            event.accepted = false
        }
        Keys.onReturnPressed: chooser.chooseCurrent()
        Keys.onEnterPressed: chooser.chooseCurrent()
        Keys.onSpacePressed: chooser.chooseCurrent()
        Keys.onTabPressed: sheet.headerItem.cancelItem.forceActiveFocus(Qt.TabFocusReason)
        Keys.onBacktabPressed: sheet.headerItem.cancelItem.forceActiveFocus(Qt.BacktabFocusReason)

        // "Cancel" at the start of its row, then a gap of 10.
        header: Item {
            readonly property alias cancelItem: cancelText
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
                activeFocusOnTab: true

                Keys.onReturnPressed: chooser.cancel()
                Keys.onEnterPressed: chooser.cancel()
                Keys.onSpacePressed: chooser.cancel()
                Keys.onTabPressed: chooser.focusCurrentCell(Qt.TabFocusReason)
                Keys.onBacktabPressed: chooser.focusCurrentCell(Qt.BacktabFocusReason)

                TapHandler {
                    onTapped: chooser.cancel()
                }
                HoverHandler {
                    cursorShape: Qt.PointingHandCursor
                }
                FocusRing {
                    outset: 4
                    cornerRadius: 4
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

                // The cell the keyboard is on.
                FocusRing {
                    target: chooser.keyboardUsed ? cell : null
                    cornerRadius: 10
                }
            }

            TapHandler {
                onTapped: chooser.select(cell.modelData)
            }
        }
    }
}
