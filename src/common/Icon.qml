import QtQuick
import Talvora.Common

// One icon of the program, named by its code point, e.g. Icon { code: 0xF0147 }. Icons marked as mirrored are
// flipped horizontally in right-to-left layouts.
Text {
    id: icon

    property int code: 0
    property real size: 24

    readonly property bool flipped: IconFont.mirrored(code)
                                    && (Qt.application.layoutDirection === Qt.RightToLeft || LayoutMirroring.enabled)

    text: IconFont.glyph(code)
    font.family: IconFont.family(code)
    font.pixelSize: size
    color: Theme.textPrimary
    width: size
    height: size
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    renderType: Text.QtRendering

    // Only a flipped icon has a transform: the scene graph cannot batch a text whose transform scales, even by 1, with
    // the texts around it, and draws it with a shader program of its own.
    transform: icon.flipped ? [mirror] : []

    Scale {
        id: mirror
        origin.x: icon.width / 2
        xScale: -1
    }
}
