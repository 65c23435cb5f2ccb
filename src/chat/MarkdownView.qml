import QtQuick
import Talvora.Common
import Talvora.Chat

// The markdown of one message, one item per top-level block. While an answer streams, `text` changes often: the
// blocks are brought up to date at most once per frame, and only the blocks that changed are parsed and laid out
// again. The content is selectable; a selection takes the keyboard focus to the view's own focus item.
Item {
    id: view
    objectName: "markdownView"

    property string text: ""
    // The dark code theme.
    property bool dark: false
    // The widest block's natural width (unwrapped text), for the bubble's width.
    readonly property real naturalWidth: _naturalWidth
    readonly property alias selectionFocusNode: focusNode
    readonly property alias blockModel: blocks

    property real _naturalWidth: 0
    property bool _dirty: false
    property Item _selecting: null

    implicitWidth: _naturalWidth
    implicitHeight: column.implicitHeight

    function flush() {
        if (!_dirty)
            return
        _dirty = false
        blocks.text = view.text
    }

    function measure() {
        let widest = 0
        for (let i = 0; i < repeater.count; ++i) {
            const item = repeater.itemAt(i)
            if (item)
                widest = Math.max(widest, item.naturalWidth)
        }
        _naturalWidth = Math.ceil(widest)
    }

    // Called by the blocks' text items whenever their selection changes.
    function selectionChanged(edit) {
        if (edit.selectedText.length > 0) {
            if (_selecting !== edit) {
                const previous = _selecting
                _selecting = edit
                if (previous)
                    previous.deselect()
            }
            focusNode.forceActiveFocus()
            AppServices.log("onSelectionChanged " + edit.selectedText)
        } else if (_selecting === edit) {
            _selecting = null
            AppServices.log("没选中内容,不设置焦点")
        }
    }

    function tapLink(row, link) {
        blocks.tapLink(row, link)
    }

    onTextChanged: {
        // The first text is laid out at once (the bubble knows its height when it is made); later ones once per frame.
        if (blocks.count === 0 || !Window.window) {
            _dirty = false
            blocks.text = view.text
            return
        }
        _dirty = true
        Window.window.update()
    }
    Component.onCompleted: {
        _dirty = false
        blocks.text = view.text
    }

    Connections {
        target: view._dirty ? view.Window.window : null
        function onAfterAnimating() { view.flush() }
    }

    MarkdownBlockModel {
        id: blocks
        dark: view.dark
    }

    Item {
        id: focusNode
        objectName: "selectionFocusNode"
        onActiveFocusChanged: {
            // Like any selectable text: a selection goes when the focus goes elsewhere.
            if (!activeFocus && view._selecting)
                view._selecting.deselect()
        }
    }

    Column {
        id: column
        width: view.width
        Repeater {
            id: repeater
            model: blocks
            onItemAdded: view.measure()
            onItemRemoved: view.measure()
            delegate: Item {
                id: blockItem
                required property int index
                required property string kind
                required property int level
                required property string richText
                required property string language
                required property int codeRevision
                required property int longestLine
                required property var rows
                required property var alignments
                required property var items
                required property var images
                readonly property bool last: index === repeater.count - 1
                readonly property Item markdownView: view
                readonly property real naturalWidth: loader.item ? loader.item.naturalWidth : 0
                onNaturalWidthChanged: view.measure()
                width: view.width
                height: loader.item ? loader.item.height : 0

                Loader {
                    id: loader
                    width: parent.width
                    sourceComponent: {
                        switch (blockItem.kind) {
                        case "code": return codeBlock
                        case "table": return tableBlock
                        case "list": return listBlock
                        case "image": return imageBlock
                        case "rule": return ruleBlock
                        default: return textBlock
                        }
                    }
                }
                Component {
                    id: codeBlock
                    MarkdownCodeBlock {
                        view: blockItem.markdownView
                        index: blockItem.index
                        language: blockItem.language
                        codeRevision: blockItem.codeRevision
                        longestLine: blockItem.longestLine
                        last: blockItem.last
                    }
                }
                Component {
                    id: tableBlock
                    MarkdownTableBlock {
                        view: blockItem.markdownView
                        index: blockItem.index
                        rows: blockItem.rows
                        alignments: blockItem.alignments
                        last: blockItem.last
                    }
                }
                Component {
                    id: listBlock
                    MarkdownListBlock {
                        view: blockItem.markdownView
                        index: blockItem.index
                        items: blockItem.items
                        last: blockItem.last
                    }
                }
                Component {
                    id: imageBlock
                    MarkdownImageBlock {
                        images: blockItem.images
                        last: blockItem.last
                    }
                }
                Component {
                    id: ruleBlock
                    Item {
                        readonly property real naturalWidth: 0
                        height: blockItem.last ? 9 : 21
                        Rectangle {
                            y: 8
                            width: parent.width
                            height: 1
                            color: "#e0e0e0"
                        }
                    }
                }
                Component {
                    id: textBlock
                    MarkdownTextBlock {
                        view: blockItem.markdownView
                        index: blockItem.index
                        kind: blockItem.kind
                        level: blockItem.level
                        richText: blockItem.richText
                        last: blockItem.last
                    }
                }
            }
        }
    }
}
