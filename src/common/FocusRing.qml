import QtQuick
import Talvora.Common

// Shows which item the keyboard works on: a rounded outline just outside its parent while `target` (the parent unless
// given) has the active focus. Put it inside the focusable item (last, so it is drawn above the content); it takes
// no input.
Rectangle {
    id: ring
    objectName: "focusRing"

    // The item whose focus the outline shows.
    property Item target: parent
    // How far the outline stands outside the parent's edges.
    property real outset: 2
    // The parent's corner radius; the outline follows it.
    property real cornerRadius: 8

    readonly property bool shown: target !== null && target.activeFocus

    x: -outset
    y: -outset
    width: parent ? parent.width + 2 * outset : 0
    height: parent ? parent.height + 2 * outset : 0
    z: 100
    visible: shown
    radius: cornerRadius + outset
    color: "transparent"
    border.width: 2
    border.color: Theme.focusRing
}
