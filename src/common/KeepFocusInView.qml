import QtQuick

// Scrolls `flickable` so that the item the keyboard focus moves to (a card reached with Tab) stays in view, when
// that item lies inside `content`, the flickable's content column. It draws nothing and takes no input.
Item {
    id: keeper

    property Flickable flickable: null
    property Item content: null
    // The room kept above and below the item.
    property real margin: 6

    function reveal() {
        const item = keeper.Window.activeFocusItem
        if (!flickable || !content || !item)
            return
        let inside = false
        for (let p = item; p; p = p.parent) {
            if (p === content) {
                inside = true
                break
            }
        }
        if (!inside)
            return
        const top = item.mapToItem(content, 0, 0).y
        if (top - margin < flickable.contentY)
            flickable.contentY = Math.max(0, top - margin)
        else if (top + item.height + margin > flickable.contentY + flickable.height)
            flickable.contentY = Math.min(Math.max(0, flickable.contentHeight - flickable.height),
                                          top + item.height + margin - flickable.height)
    }

    visible: false

    Connections {
        target: keeper.Window.window
        ignoreUnknownSignals: true
        function onActiveFocusItemChanged() { keeper.reveal() }
    }
}
