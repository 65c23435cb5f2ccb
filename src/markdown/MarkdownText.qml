import QtQuick

// Selectable rich text of a message: read-only, selected with the mouse, links logged by the view (never opened).
// It does not take the focus when pressed; the view moves the focus when a selection is made. Its text comes from
// C++ (MarkdownTextBinder), never through a string property of QML.
TextEdit {
    id: edit

    // The view this text belongs to (for the selection and link handling) and the model row of its block.
    property Item view
    property int row: -1

    readOnly: true
    selectByMouse: true
    persistentSelection: true
    activeFocusOnPress: false
    textFormat: TextEdit.RichText
    wrapMode: TextEdit.Wrap
    font.pixelSize: 14
    color: "#262626"
    selectionColor: "#b3d4fc"
    selectedTextColor: color

    onSelectedTextChanged: if (view) view.selectionChanged(edit)
    onLinkActivated: (link) => { if (view) view.tapLink(row, link) }

    HoverHandler {
        cursorShape: edit.hoveredLink.length > 0 ? Qt.PointingHandCursor : Qt.IBeamCursor
    }
}
