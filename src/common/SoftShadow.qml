import QtQuick

// A soft shadow behind a rounded rectangle, drawn as rings of growing size and falling alpha (no layer, no
// shader). Place it as a sibling under the shadowed item with `anchors.fill: thatItem`.
Item {
    id: shadow

    property color color: Qt.rgba(0, 0, 0, 12 / 255)
    property real radius: 0
    property int blur: 4
    property real offsetX: 0
    property real offsetY: 1

    Repeater {
        model: Math.max(1, shadow.blur)

        Rectangle {
            required property int index
            readonly property real spread: index + 1 - shadow.blur / 2
            x: shadow.offsetX - spread
            y: shadow.offsetY - spread
            width: shadow.width + 2 * spread
            height: shadow.height + 2 * spread
            radius: Math.max(0, shadow.radius + spread)
            color: Qt.rgba(shadow.color.r, shadow.color.g, shadow.color.b,
                           shadow.color.a * 2 / Math.max(1, shadow.blur))
        }
    }
}
