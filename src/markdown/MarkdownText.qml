import QtQuick

// Selectable rich text of a message: read-only, links logged by the view (never opened). Its text comes from C++
// (MarkdownTextBinder), never through a string property of QML.
//
// On its own it is selected with the mouse and does not take the focus when pressed; the view moves the focus when
// a selection is made. In a chat window's message list a `listSelection` (FeedSelection) spanning blocks, rows and
// messages is given instead: the list selects, and the text shows its part of that selection.
TextEdit {
    id: edit

    // The view this text belongs to (for the selection and link handling) and the model row of its block.
    property Item view
    property int row: -1
    // The document of the text, for the links of texts without a view.
    property QtObject blockModel: null
    // In a message list: the list's selection, the message shown and the piece of a code block (-1 for others).
    property QtObject listSelection: null
    property double messageKey: -1
    property int piece: -1
    readonly property bool markdownText: true
    // The kind of block shown: a heading (its `level` gives its size) is bold, a quote greyer; other text is plain.
    property string blockKind: ""
    property int level: 0
    readonly property bool heading: blockKind === "heading"
    // The space below the block in a column of blocks.
    readonly property real spaceBelow: !heading ? 12 : level <= 1 ? 12 : level === 2 ? 9 : level === 3 ? 6
                                                                                          : level === 4 ? 4 : 3

    readOnly: true
    selectByMouse: listSelection === null
    persistentSelection: true
    activeFocusOnPress: false
    textFormat: TextEdit.RichText
    wrapMode: TextEdit.Wrap
    font.pixelSize: !heading ? 14 : level <= 1 ? 24 : level === 2 ? 20 : level === 3 ? 18 : level === 4 ? 16 : 14
    font.bold: heading
    color: blockKind === "quote" ? "#57606a" : "#262626"
    selectionColor: "#b3d4fc"
    selectedTextColor: color

    // Reading the length of a text laid out lazily may report a change of it: that change is not applied again.
    property bool _applying: false
    function applySelection() {
        if (!listSelection || _applying)
            return
        _applying = true
        const range = listSelection.rangeIn(messageKey, row, piece, length)
        if (range.x < 0) {
            if (selectionStart !== selectionEnd)
                deselect()
        } else if (range.x !== selectionStart || range.y !== selectionEnd) {
            select(range.x, range.y)
        }
        _applying = false
    }

    function tapLink(link) {
        if (view)
            view.tapLink(row, link)
        else if (blockModel)
            blockModel.tapLink(row, link)
    }

    onSelectedTextChanged: if (view && !listSelection) view.selectionChanged(edit)
    onLinkActivated: (link) => tapLink(link)
    Component.onCompleted: applySelection()
    onMessageKeyChanged: applySelection()
    onRowChanged: applySelection()
    onPieceChanged: applySelection()
    onLengthChanged: if (listSelection && listSelection.active) applySelection()

    Connections {
        target: edit.listSelection
        function onChanged() { edit.applySelection() }
    }

    HoverHandler {
        cursorShape: edit.hoveredLink.length > 0 ? Qt.PointingHandCursor : Qt.IBeamCursor
    }
}
