import QtQuick
import Talvora.Common
import Talvora.Chat

// A part of a long message's bubble, a row of the message list: its part of the bubble ("top", "middle", "bottom")
// behind what it shows. The parts of a message, one above the other, draw one bubble as wide as the bubble may be,
// laid out like MessageBubble. MessagePart and MessageTextPart put a block of the message's markdown in it, at
// bubbleX + hPadding; the message list's selector handles presses, selection, links and double clicks over it.
Item {
    id: frame

    property bool isAssistant: false
    property string part: "middle"
    // The application window's width, for the bubble's width.
    property real screenWidth: 0

    readonly property bool compact: AppServices.isCompactLayout()
    readonly property real sidePadding: compact ? 30 : 80
    readonly property bool hasTop: part === "top" || part === "whole"
    readonly property bool hasBottom: part === "bottom" || part === "whole"
    readonly property real hPadding: 12
    readonly property real vPadding: 9
    readonly property real columnWidth: Math.max(0, width - 18 - sidePadding)
    readonly property real bubbleWidth: Math.max(10, Math.min(columnWidth, Math.max(10, (compact ? screenWidth
                                                                                       : 0.7 * screenWidth)
                                                                                      - 2 * sidePadding)))
    readonly property real bubbleX: isAssistant ? 18 : sidePadding + columnWidth - bubbleWidth

    // Whether a point of this item lies on the bubble.
    function bubbleContains(x, y) {
        return x >= bubbleX && x < bubbleX + bubbleWidth && y >= 0 && y < height
    }

    BubblePainter {
        objectName: "bubblePainter"
        x: frame.bubbleX
        width: frame.bubbleWidth
        height: frame.height
        isUser: !frame.isAssistant
        part: frame.part
    }
}
