import QtQuick
import QtQuick.Controls
import Talvora.Common

// A button of the chat list's bottom bar: an icon above a small label, both painted with one horizontal brand
// gradient. A tap emits tapped().
Item {
    id: button
    objectName: "navButton"

    // The icon's code point and the label, already translated by the caller.
    property int code: 0
    property string label
    property color gradientStart: Theme.brandStart
    property color gradientEnd: Theme.brandEnd

    signal tapped()

    readonly property int iconSize: 24
    readonly property int labelSize: 12
    readonly property bool pressed: area.pressed

    implicitWidth: Math.max(iconSize, Math.ceil(labelMetrics.advanceWidth)) + 16
    implicitHeight: painter.height + 12

    // Tab reaches the button; Enter, Return and Space act like a tap.
    activeFocusOnTab: true
    Keys.onReturnPressed: button.tapped()
    Keys.onEnterPressed: button.tapped()
    Keys.onSpacePressed: button.tapped()

    // The family a label of this size is drawn with (the drawing needs a real family, not an alias).
    Label {
        id: labelProbe
        visible: false
        font.pixelSize: button.labelSize
        text: button.label
    }

    TextMetrics {
        id: labelMetrics
        font.pixelSize: button.labelSize
        font.family: painter.labelFamily
        text: button.label
    }

    // Icon and label drawn as one shape filled with the gradient.
    Canvas {
        id: painter
        objectName: "navButtonPainter"
        readonly property string labelFamily: labelProbe.fontInfo.family
        readonly property int gap: 2
        anchors.centerIn: parent
        width: Math.max(button.iconSize, Math.ceil(labelMetrics.advanceWidth)) + 4
        height: button.iconSize + gap + Math.ceil(labelMetrics.height)
        opacity: area.pressed ? 0.6 : 1

        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            const gradient = ctx.createLinearGradient(0, 0, width, 0)
            gradient.addColorStop(0, button.gradientStart)
            gradient.addColorStop(1, button.gradientEnd)
            ctx.fillStyle = gradient
            ctx.textAlign = "center"
            ctx.textBaseline = "top"
            ctx.font = button.iconSize + "px \"" + IconFont.family(button.code) + "\""
            ctx.fillText(IconFont.glyph(button.code), width / 2, 0)
            ctx.font = button.labelSize + "px \"" + labelFamily + "\""
            ctx.fillText(button.label, width / 2, button.iconSize + gap)
        }

        onLabelFamilyChanged: requestPaint()
        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()
    }

    onLabelChanged: painter.requestPaint()
    onCodeChanged: painter.requestPaint()

    MouseArea {
        id: area
        objectName: "navButtonArea"
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: button.tapped()
    }

    FocusRing {
        x: painter.x - 6
        y: painter.y - 4
        width: painter.width + 12
        height: painter.height + 8
        outset: 0
    }
}
