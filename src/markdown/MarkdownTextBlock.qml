import QtQuick
import QtQuick.Controls
import Talvora.Markdown

// A paragraph, a heading, a quote, a raw HTML block (shown as its text), a list or a table: one rich text. A table
// wider than the view scrolls sideways instead of breaking its words, with a scroll bar below it (a horizontal wheel
// or touchpad scrolls it too; a drag selects its text).
Item {
    id: textBlock

    property MarkdownBlockModel model
    property int index: -1
    property string kind: ""
    property int level: 0
    property Item view
    property bool last: false
    // In a message list: its selection and the message shown (see MarkdownText).
    property QtObject listSelection: null
    property double messageKey: -1

    readonly property bool quote: kind === "quote"
    readonly property bool table: kind === "table"
    readonly property real naturalWidth: Math.ceil(text.implicitWidth) + (quote ? 14 : 0)
    readonly property real spaceBelow: last ? 0 : text.spaceBelow
    readonly property alias textItem: text

    implicitHeight: scroller.height + (tableBar.item ? tableBar.item.height : 0) + spaceBelow
    height: implicitHeight

    Rectangle {
        visible: textBlock.quote
        width: 4
        height: scroller.height
        radius: 2
        color: "#d0d7de"
    }

    Flickable {
        id: scroller
        objectName: "markdownTextScroller"
        x: textBlock.quote ? 14 : 0
        width: textBlock.width - x
        height: text.height
        contentWidth: text.width
        contentHeight: text.height
        // Only a table wider than the view scrolls.
        interactive: contentWidth > width + 0.5
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        clip: interactive

        MarkdownText {
            id: text
            width: textBlock.table ? Math.max(scroller.width, implicitWidth) : scroller.width
            wrapMode: textBlock.table ? TextEdit.NoWrap : TextEdit.Wrap
            view: textBlock.view
            row: textBlock.index
            blockModel: textBlock.model
            listSelection: textBlock.listSelection
            messageKey: textBlock.messageKey
            blockKind: textBlock.kind
            level: textBlock.level
        }
    }

    // Made only for a table that scrolls.
    Loader {
        id: tableBar
        active: scroller.interactive
        x: scroller.x
        y: scroller.height
        width: scroller.width
        sourceComponent: ScrollBar {
            objectName: "markdownTableScrollBar"
            orientation: Qt.Horizontal
            policy: ScrollBar.AlwaysOn
            size: scroller.visibleArea.widthRatio
            position: scroller.visibleArea.xPosition
            onPositionChanged: if (pressed) scroller.contentX = position * scroller.contentWidth
        }
    }

    MarkdownTextBinder {
        target: text
        model: textBlock.model
        block: textBlock.index
    }
}
