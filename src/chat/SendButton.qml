import QtQuick
import Talvora.Common
import Talvora.Chat

// The send button of the input box: the send icon turned by -0.7 radians and painted with the brand gradient, or
// all white (invisible on the white card) while there is nothing to send. It reacts to taps in both looks.
Item {
    id: button

    // True while the window's input text is "".
    property bool empty: true

    signal tapped()

    implicitWidth: 36
    implicitHeight: 36

    GradientIcon {
        id: glyph
        objectName: "sendIcon"
        anchors.centerIn: parent
        width: 26
        height: 26
        size: 24
        code: 0xF0147
        rotation: -0.7 * 180 / Math.PI
        startColor: button.empty ? "#FFFFFFFF" : "#FF2194FF"
        endColor: button.empty ? "#FFFFFFFF" : "#FF9462FF"
        // The send icon points the way of the text: flipped in right-to-left layouts.
        transform: Scale {
            origin.x: glyph.width / 2
            xScale: IconFont.mirrored(glyph.code)
                    && (Qt.application.layoutDirection === Qt.RightToLeft || glyph.LayoutMirroring.enabled) ? -1 : 1
        }
    }

    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }
    TapHandler {
        onTapped: button.tapped()
    }
}
