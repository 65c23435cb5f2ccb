import QtQuick
import Talvora.Markdown

// One block of a MarkdownBlockModel, drawn by its kind: text (paragraphs, headings, quotes, lists, tables, raw HTML),
// a code block (or a part of one), pictures or a rule.
Item {
    id: blockView

    property MarkdownBlockModel model
    property int index: -1
    property string kind: ""
    property int level: 0
    property string language: ""
    property int longestLine: 0
    property var images: []
    property Item view
    property bool last: false
    // Code blocks shown in parts (see MarkdownCodeBlock).
    property string codePart: "whole"
    property int pieceFrom: 0
    property int pieceLimit: -1
    // In a message list: its selection and the message shown (see MarkdownText).
    property QtObject listSelection: null
    property double messageKey: -1

    readonly property real naturalWidth: loader.item ? loader.item.naturalWidth : 0
    readonly property Item content: loader.item

    implicitHeight: loader.item ? loader.item.height : 0
    height: implicitHeight

    Loader {
        id: loader
        width: parent.width
        sourceComponent: {
            switch (blockView.kind) {
            case "code": return codeBlock
            case "image": return imageBlock
            case "rule": return ruleBlock
            case "": return null
            default: return textBlock
            }
        }
    }

    Component {
        id: codeBlock
        MarkdownCodeBlock {
            model: blockView.model
            index: blockView.index
            language: blockView.language
            longestLine: blockView.longestLine
            view: blockView.view
            last: blockView.last
            part: blockView.codePart
            pieceFrom: blockView.pieceFrom
            pieceLimit: blockView.pieceLimit
            listSelection: blockView.listSelection
            messageKey: blockView.messageKey
        }
    }
    Component {
        id: imageBlock
        MarkdownImageBlock {
            images: blockView.images
            last: blockView.last
        }
    }
    Component {
        id: ruleBlock
        Item {
            readonly property real naturalWidth: 0
            height: blockView.last ? 9 : 21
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
            model: blockView.model
            index: blockView.index
            kind: blockView.kind
            level: blockView.level
            view: blockView.view
            last: blockView.last
            listSelection: blockView.listSelection
            messageKey: blockView.messageKey
        }
    }
}
