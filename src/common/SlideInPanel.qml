import QtQuick
import Talvora.Common

// A panel that slides into place from below and out again on command. The slide moves only what is drawn and where
// taps land: the panel keeps its place in the layout. An owner that wants the hidden panel out of sight places it at
// the bottom of an area that clips its content.
//
// showPanel() slides in unless the panel is open; hidePanel() slides out only when it is open. `isOpen` changes only
// when a slide has ended (true at 1, false at 0), so a hide during the slide-in and a show during the slide-out do
// nothing, and a second show during the slide-in lets it go on from where it is.
Item {
    id: panel
    objectName: "slideInPanel"

    enum Direction { Down, Up, Left, Right }

    default property alias child: content.data
    // Where the panel comes from: Down (from below, the program's use) or the other edges.
    property int direction: SlideInPanel.Direction.Down
    // The time of one slide.
    property int duration: 100

    readonly property bool isOpen: d.open
    // 0 hidden, 1 shown.
    readonly property real position: animator.value
    // The direction's text form, e.g. "SlideDirection.down".
    readonly property string directionText: "SlideDirection." + ["down", "up", "left", "right"][direction]

    function showPanel() {
        if (d.released || d.open)
            return
        animator.forward()
    }

    function hidePanel() {
        if (d.released || !d.open)
            return
        animator.reverse()
    }

    implicitWidth: content.childrenRect.width
    implicitHeight: content.childrenRect.height

    QtObject {
        id: d
        property bool open: false
        property bool released: false
    }

    ProgressAnimator {
        id: animator
        duration: panel.duration
        onCompleted: d.open = true
        onDismissed: d.open = false
    }

    Component.onDestruction: {
        d.released = true
        animator.stop()
    }

    Item {
        id: content
        objectName: "slideInPanelContent"
        width: panel.width
        height: panel.height

        // The offset is a fraction of the child's own size: (0, 1) hidden, (0, 0) shown.
        transform: Translate {
            readonly property real hidden: 1 - animator.value
            x: panel.direction === SlideInPanel.Direction.Left ? -content.width * hidden
             : panel.direction === SlideInPanel.Direction.Right ? content.width * hidden : 0
            y: panel.direction === SlideInPanel.Direction.Down ? content.height * hidden
             : panel.direction === SlideInPanel.Direction.Up ? -content.height * hidden : 0
        }

        onChildrenChanged: {
            for (let i = 0; i < children.length; ++i) {
                const item = children[i]
                item.width = Qt.binding(() => content.width)
            }
        }
    }
}
