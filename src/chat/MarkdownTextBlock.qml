import QtQuick

// A paragraph, a heading, a quote or a raw HTML block (shown as its text).
Item {
    id: block

    property int index: -1
    property string kind: ""
    property int level: 0
    property string richText: ""
    property Item view
    property bool last: false

    readonly property bool quote: kind === "quote"
    readonly property real naturalWidth: text.implicitWidth + (quote ? 14 : 0)
    // Space below a heading of level 1 to 6, and below a paragraph.
    readonly property var headingSpace: [12, 9, 6, 4, 3, 3]
    readonly property var headingSize: [24, 20, 18, 16, 14, 14]
    readonly property real spaceBelow: last ? 0 : kind === "heading" ? headingSpace[Math.max(0, level - 1)] : 12

    implicitHeight: text.height + spaceBelow
    height: implicitHeight

    Rectangle {
        visible: block.quote
        width: 4
        height: text.height
        radius: 2
        color: "#d0d7de"
    }

    MarkdownText {
        id: text
        x: block.quote ? 14 : 0
        width: block.width - x
        view: block.view
        row: block.index
        text: block.richText
        font.pixelSize: block.kind === "heading" ? block.headingSize[Math.max(0, block.level - 1)] : 14
        font.bold: block.kind === "heading"
        color: block.quote ? "#57606a" : "#262626"
    }
}
