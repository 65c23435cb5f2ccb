import QtQuick

// Scrolls `flickable` so that the item the keyboard focus moves to (a card reached with Tab) stays in view, when
// that item lies inside `content`, the flickable's content column (or its content item). It draws nothing and takes
// no input.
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
        // In the flickable's content coordinates, which start at originY (a list view with a header starts above 0).
        const top = item.mapToItem(flickable.contentItem, 0, 0).y
        const first = flickable.originY
        if (top - margin < flickable.contentY)
            flickable.contentY = Math.max(first, top - margin)
        else if (top + item.height + margin > flickable.contentY + flickable.height)
            flickable.contentY = Math.min(first + Math.max(0, flickable.contentHeight - flickable.height),
                                          top + item.height + margin - flickable.height)
    }

    visible: false

    Connections {
        target: keeper.Window.window
        ignoreUnknownSignals: true
        function onActiveFocusItemChanged() { keeper.reveal() }
    }
}
