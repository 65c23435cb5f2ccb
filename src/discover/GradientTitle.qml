import QtQuick
import QtQuick.Controls
import Talvora.Common

// An icon followed by a bold title, both painted with one horizontal brand gradient (blue to violet).
Item {
    id: title
    objectName: "gradientTitle"

    // The icon's code point and the text, already translated by the caller.
    property int code: 0
    property string text
    property int iconSize: 24
    property int textSize: 18
    property int gap: 8
    property color gradientStart: Theme.brandStart
    property color gradientEnd: Theme.brandEnd

    implicitWidth: iconSize + gap + Math.ceil(textMetrics.advanceWidth) + 2
    implicitHeight: Math.max(iconSize, Math.ceil(textMetrics.height))

    // The family a bold label of this size is drawn with (the drawing needs a real family, not an alias).
    Label {
        id: textProbe
        visible: false
        font.pixelSize: title.textSize
        font.bold: true
        text: title.text
    }

    TextMetrics {
        id: textMetrics
        font.pixelSize: title.textSize
        font.bold: true
        font.family: painter.textFamily
        text: title.text
    }

    Canvas {
        id: painter
        objectName: "gradientTitlePainter"
        readonly property string textFamily: textProbe.fontInfo.family
        anchors.fill: parent

        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            const gradient = ctx.createLinearGradient(0, 0, width, 0)
            gradient.addColorStop(0, title.gradientStart)
            gradient.addColorStop(1, title.gradientEnd)
            ctx.fillStyle = gradient
            ctx.textBaseline = "middle"
            ctx.textAlign = "left"
            ctx.font = title.iconSize + "px \"" + IconFont.family(title.code) + "\""
            ctx.fillText(IconFont.glyph(title.code), 0, height / 2)
            ctx.font = "bold " + title.textSize + "px \"" + textFamily + "\""
            ctx.fillText(title.text, title.iconSize + title.gap, height / 2)
        }

        onTextFamilyChanged: requestPaint()
        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()
    }

    onTextChanged: painter.requestPaint()
    onCodeChanged: painter.requestPaint()
}
