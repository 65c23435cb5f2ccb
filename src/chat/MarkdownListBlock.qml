import QtQuick

// A list, its nested lists flattened: each item a marker, 12 of space and its text, indented by its depth.
Item {
    id: block

    property int index: -1
    property var items: []
    property Item view
    property bool last: false

    property real naturalWidth: 0

    function measure() {
        let widest = 0
        for (let i = 0; i < rows.count; ++i) {
            const row = rows.itemAt(i)
            if (row)
                widest = Math.max(widest, row.naturalWidth)
        }
        naturalWidth = Math.ceil(widest)
    }

    implicitHeight: column.height + (last ? 0 : 12)
    height: implicitHeight

    Column {
        id: column
        width: block.width
        spacing: 4
        Repeater {
            id: rows
            model: block.items
            onItemAdded: block.measure()
            delegate: Item {
                id: row
                required property var modelData
                readonly property real indent: modelData.depth * 20
                readonly property real naturalWidth: indent + marker.width + 12 + text.implicitWidth
                onNaturalWidthChanged: block.measure()
                width: column.width
                height: Math.max(marker.height, text.height)

                Text {
                    id: marker
                    x: row.indent
                    width: Math.max(implicitWidth, 8)
                    text: row.modelData.ordered ? row.modelData.number + "." : (row.modelData.depth > 0 ? "◦" : "•")
                    font.pixelSize: 14
                    color: "#262626"
                    horizontalAlignment: Text.AlignRight
                }
                MarkdownText {
                    id: text
                    x: marker.x + marker.width + 12
                    width: row.width - x
                    view: block.view
                    row: block.index
                    text: (row.modelData.task ? (row.modelData.checked ? "☑ " : "☐ ") : "") + row.modelData.richText
                }
            }
        }
    }
}
