import QtQuick

// A table: the header row in bold on grey, cells with a thin border; columns as wide as their widest cell, narrowed
// in proportion (their text wraps) when the table is wider than the view.
Item {
    id: block

    property int index: -1
    property var rows: []
    property var alignments: []
    property Item view
    property bool last: false

    readonly property int columnCount: rows.length > 0 ? rows[0].length : 0
    readonly property real cellPadding: 8
    property var natural: []
    readonly property real naturalWidth: {
        let sum = 0
        for (let c = 0; c < natural.length; ++c)
            sum += natural[c]
        return sum + 1
    }
    readonly property var columnWidths: {
        const available = Math.max(1, block.width - 1)
        const total = naturalWidth - 1
        let widths = []
        for (let c = 0; c < columnCount; ++c) {
            const w = natural[c] || 2 * cellPadding
            widths.push(total > available ? Math.max(2 * cellPadding + 10, w * available / total) : w)
        }
        return widths
    }

    function measure() {
        let widths = []
        for (let c = 0; c < columnCount; ++c)
            widths.push(0)
        for (let r = 0; r < rowRepeater.count; ++r) {
            const row = rowRepeater.itemAt(r)
            if (!row)
                continue
            for (let c = 0; c < columnCount; ++c) {
                const cell = row.cellAt(c)
                if (cell)
                    widths[c] = Math.max(widths[c], Math.ceil(cell.naturalWidth))
            }
        }
        natural = widths
    }

    implicitHeight: table.height + (last ? 0 : 12)
    height: implicitHeight

    // Neighbouring cells share their border line.
    Column {
        id: table
        spacing: -1
        Repeater {
            id: rowRepeater
            model: block.rows
            onItemAdded: Qt.callLater(block.measure)
            delegate: Row {
                id: tableRow
                spacing: -1
                required property var modelData
                required property int index
                function cellAt(c) { return cells.itemAt(c) }
                Repeater {
                    id: cells
                    model: tableRow.modelData
                    delegate: Rectangle {
                        required property string modelData
                        required property int index
                        readonly property real naturalWidth: cellText.implicitWidth + 2 * block.cellPadding
                        onNaturalWidthChanged: Qt.callLater(block.measure)
                        width: block.columnWidths[index] || 0
                        height: {
                            let h = 0
                            for (let c = 0; c < cells.count; ++c) {
                                const cell = cells.itemAt(c)
                                if (cell)
                                    h = Math.max(h, cell.textHeight)
                            }
                            return Math.max(h, cellText.height) + 2 * 6
                        }
                        readonly property real textHeight: cellText.height
                        color: tableRow.index === 0 ? "#f3f4f6" : "white"
                        border.color: "#d0d7de"
                        border.width: 1
                        MarkdownText {
                            id: cellText
                            x: block.cellPadding
                            y: 6
                            width: parent.width - 2 * block.cellPadding
                            view: block.view
                            row: block.index
                            text: parent.modelData
                            font.bold: tableRow.index === 0
                            horizontalAlignment: {
                                const a = block.alignments[parent.index]
                                return a === "center" ? TextEdit.AlignHCenter
                                     : a === "right" ? TextEdit.AlignRight : TextEdit.AlignLeft
                            }
                        }
                    }
                }
            }
        }
    }
}
