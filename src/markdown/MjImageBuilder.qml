import QtQuick
import QtQuick.Controls
import Talvora.Common

// The picture of a drawing-image reference (an answer's picture whose alt text begins with "MjImage"): the picture
// through the image file cache at the reference's aspect ratio (width / height), at the width it is given. A result
// of four pictures gets a 2 x 2 grid over it whose cells lie exactly over the quarters, each with "Optimization"
// (an upsample, "u") and "Change" (a variation, "v") of its picture, sent to the drawing window that started the task;
// a tap on the grid outside the buttons opens the preview over a black 54 % area. Any other result is the picture
// alone, whose tap opens the preview with a black 87 % barrier.
//
// A reference that cannot be read (missing words, a count or size that is not a number, a size that is not a finite
// number above 0) is drawn as an ordinary cached picture at its own aspect ratio, without a grid; the log says why.
Item {
    id: builder
    objectName: "mjImage"

    property string alt
    property string url

    readonly property var reference: DrawingActions.parseReference(alt)
    readonly property bool valid: reference.valid
    readonly property bool hasGrid: valid && reference.imgCount === 4
    readonly property size pictureSize: picture.naturalSize
    // width / height: the reference's, else the picture's own once decoded (square until then).
    readonly property real aspectRatio: valid ? reference.width / reference.height
                                              : pictureSize.width > 0 ? pictureSize.width / pictureSize.height : 1
    readonly property alias picture: picture

    // A drawing result takes all the width it is given (wider than any view); the fallback picture, as an ordinary
    // picture, its own width at most.
    implicitWidth: valid ? 100000 : pictureSize.width > 0 ? pictureSize.width : 320
    implicitHeight: width / aspectRatio
    height: implicitHeight

    // Asks the window that started the task for an upsample ("u") or a variation ("v") of picture `imgNumber`.
    function sendImageAction(type, imgNumber) {
        DrawingActions.sendImageAction(reference.chatKey, reference.taskObjectId, type, imgNumber)
    }

    function openGridPreview() {
        PictureActions.openPreview(Overlay.overlay, builder.url, Qt.rgba(0, 0, 0, 0.54), Qt.rgba(0, 0, 0, 0.54))
    }

    Component.onCompleted: {
        const words = alt.split(" ")
        AppServices.log("_buildMJImage: " + alt + " " + (words.length > 1 ? words[1] : "") + " "
                        + (words.length > 2 ? words[2] : ""))
        if (!valid)
            AppServices.log("_buildMJImage: drawn as an ordinary picture: " + reference.problem)
    }

    CachedImageView {
        id: picture
        anchors.fill: parent
        url: builder.url
        // Under the grid, the grid takes the taps.
        tapEnabled: !builder.hasGrid
    }

    // The grid is its own tap area, holding the cells: a mouse area, not a tap handler, because a handler here would
    // also see, and take as a tap, a click on the preview dialog above it (handlers watch presses that items above
    // them have taken); and the cells inside it, because the message list's selection lets a press through to what
    // it finds under the pointer only when that has a clicked signal (a cell above the area would hide it).
    MouseArea {
        id: grid
        objectName: "mjImageGrid"
        anchors.fill: parent
        visible: builder.hasGrid
        enabled: visible
        cursorShape: Qt.PointingHandCursor
        onClicked: builder.openGridPreview()

        Repeater {
            model: builder.hasGrid ? 4 : 0

            Item {
                id: cell
                required property int index
                objectName: "mjImageCell" + index
                // 0 top left, 1 top right, 2 bottom left, 3 bottom right.
                x: (index % 2) * width
                y: Math.floor(index / 2) * height
                width: grid.width / 2
                height: grid.height / 2

                Row {
                    anchors.horizontalCenter: parent.horizontalCenter
                    anchors.bottom: parent.bottom
                    anchors.bottomMargin: Math.min(8, cell.height / 10)
                    spacing: 6
                    // A cell too narrow for the two buttons shows them smaller rather than cut off.
                    transformOrigin: Item.Bottom
                    scale: Math.min(1, (cell.width - 8) / Math.max(1, implicitWidth))

                    CooldownButton {
                        objectName: "mjUpsample" + cell.index
                        label: AppServices.tr("Optimization")
                        onTap: builder.sendImageAction("u", cell.index + 1)
                    }
                    CooldownButton {
                        objectName: "mjVariation" + cell.index
                        label: AppServices.tr("Change")
                        onTap: builder.sendImageAction("v", cell.index + 1)
                    }
                }
            }
        }
    }
}
