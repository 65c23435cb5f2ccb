import QtQuick
import Talvora.Common
import Talvora.Markdown

// The markdown of one message, one item per top-level block.
//
// The blocks come from `model`, a MarkdownBlockModel that its owner keeps up to date (a chat window's feed appends
// the streamed pieces and brings it up to date once per frame; only the blocks that changed are laid out again).
// Without a model the view shows `text` through a model of its own (short, fixed texts).
// `blockLimit` shows only the first blocks of the model (the first part of an answer whose later blocks are shown by
// other views); `showsEnd` says whether the view's last block ends what the reader sees of the text.
// The content is selectable; a selection takes the keyboard focus to the view's own focus item.
Item {
    id: markdownRoot
    objectName: "markdownView"

    property MarkdownBlockModel model: null
    // Shown when no model is given.
    property string text: ""
    // The dark code theme (for the view's own model).
    property bool dark: false
    // In a message list: its selection and the message shown (see MarkdownText).
    property QtObject listSelection: null
    property double messageKey: -1
    // How many of the first blocks are shown; -1: all. Of a code block shown last, only its first `lastBlockPieces`
    // pieces when that is not -1 (its frame then continues below the view).
    property int blockLimit: -1
    property int lastBlockPieces: -1
    property bool showsEnd: true
    // The widest block's natural width (unwrapped text), for the bubble's width.
    readonly property real naturalWidth: _naturalWidth
    readonly property alias selectionFocusNode: focusNode
    readonly property MarkdownBlockModel blockModel: model ? model : ownModel

    property real _naturalWidth: 0
    property Item _selecting: null
    // The model the blocks are made from, switched by showBlocksOf(): the width starts again from nothing, and the
    // blocks of the model that goes are not measured one by one as they go.
    property MarkdownBlockModel _shownModel: null
    property bool _switching: false

    function showBlocksOf(model) {
        if (_shownModel === model)
            return
        _switching = true
        _naturalWidth = 0
        _shownModel = model
        _switching = false
    }
    onBlockModelChanged: showBlocksOf(blockModel)
    Component.onCompleted: {
        applyBlockLimit()
        showBlocksOf(blockModel)
    }

    implicitWidth: _naturalWidth
    implicitHeight: column.implicitHeight

    function measure() {
        let widest = 0
        for (let i = 0; i < repeater.count; ++i) {
            const item = repeater.itemAt(i)
            if (item)
                widest = Math.max(widest, item.naturalWidth)
        }
        _naturalWidth = Math.ceil(widest)
    }

    function widen(width) {
        const w = Math.ceil(width)
        if (w > _naturalWidth)
            _naturalWidth = w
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
        blockModel.tapLink(row, link)
    }

    // The text a reader sees, blocks apart by blank lines (for copying and checks).
    function shownText() {
        return MarkdownSupport.plainText(blockModel, blockLimit)
    }

    MarkdownBlockModel {
        id: ownModel
        dark: markdownRoot.dark
        text: markdownRoot.model ? "" : markdownRoot.text
    }

    Item {
        id: focusNode
        objectName: "selectionFocusNode"
        onActiveFocusChanged: {
            // Like any selectable text: a selection goes when the focus goes elsewhere.
            if (!activeFocus && markdownRoot._selecting)
                markdownRoot._selecting.deselect()
        }
    }

    // The blocks shown: all of the model's, or its first `blockLimit`. Blocks that go past a lowered limit are not
    // measured one by one as they go; the width is measured once after.
    MarkdownBlockRange {
        id: shownBlocks
        source: markdownRoot._shownModel
    }
    function applyBlockLimit() {
        const narrowing = blockLimit >= 0 && (shownBlocks.limit < 0 || blockLimit < shownBlocks.limit)
        _switching = narrowing
        shownBlocks.limit = blockLimit
        _switching = false
        if (narrowing)
            measure()
    }
    onBlockLimitChanged: applyBlockLimit()

    Column {
        id: column
        width: markdownRoot.width
        Repeater {
            id: repeater
            model: shownBlocks
            // Widening is a maximum; only a block that narrows or goes needs every block measured again.
            onItemAdded: (index, item) => markdownRoot.widen(item.naturalWidth)
            // Many blocks may go at once (a view let go of, a model that shrinks): they are measured once after.
            onItemRemoved: {
                if (!markdownRoot._switching)
                    Qt.callLater(markdownRoot.measure)
            }
            delegate: MarkdownBlockView {
                required index
                required kind
                required level
                required language
                required longestLine
                required images
                width: markdownRoot.width
                model: markdownRoot._shownModel
                view: markdownRoot
                last: markdownRoot.showsEnd && index === repeater.count - 1
                readonly property bool cut: markdownRoot.lastBlockPieces >= 0 && index === repeater.count - 1
                pieceLimit: cut ? markdownRoot.lastBlockPieces : -1
                codePart: cut ? "top" : "whole"
                listSelection: markdownRoot.listSelection
                messageKey: markdownRoot.messageKey
                property real measuredWidth: 0
                onNaturalWidthChanged: {
                    if (naturalWidth >= measuredWidth)
                        markdownRoot.widen(naturalWidth)
                    else
                        markdownRoot.measure()
                    measuredWidth = naturalWidth
                }
            }
        }
    }
}
