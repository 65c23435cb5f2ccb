import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Talvora.Common

// A zoomable view of one picture, read through the image file cache, on a transparent background: it opens fitted
// to the view; the mouse wheel and a pinch zoom in and out about the pointer (up to several times the picture's own
// size), and dragging pans a zoomed picture. A click anywhere outside the buttons asks to close the preview
// (closeRequested); a drag or a pinch is not a click. Near the bottom right corner (a little higher on compact
// layouts) stand "Save" and, except on Windows, "Share".
Item {
    id: page
    objectName: "imagePreviewPage"

    property string url

    // 1 shows the whole picture fitted to the view.
    property real zoom: 1
    // Where the picture's centre stands from the view's centre (kept so that a zoomed picture covers the view).
    property real panX: 0
    property real panY: 0
    readonly property real minimumZoom: 1
    // At least 4 times the fitted size, and enough to see the picture's own pixels twice their size.
    readonly property real maximumZoom: Math.max(4, 2 / Math.max(fitScale, 0.0001))
    readonly property bool compact: AppServices.isCompactLayout()
    readonly property real naturalWidth: picture.implicitWidth
    readonly property real naturalHeight: picture.implicitHeight
    readonly property real fitScale: naturalWidth > 0 && naturalHeight > 0
                                     ? Math.min(width / naturalWidth, height / naturalHeight) : 1
    readonly property real shownWidth: naturalWidth * fitScale * zoom
    readonly property real shownHeight: naturalHeight * fitScale * zoom
    readonly property bool shown: file.loaded && picture.status === Image.Ready

    signal closeRequested()

    function clampedPan(value, shownSize, viewSize) {
        const room = Math.max(0, (shownSize - viewSize) / 2)
        return Math.max(-room, Math.min(room, value))
    }

    function panTo(x, y) {
        panX = clampedPan(x, shownWidth, width)
        panY = clampedPan(y, shownHeight, height)
    }

    // Zooms to `newZoom` (kept within the limits), keeping the point (x, y) of the view over the same spot of the
    // picture.
    function zoomAt(newZoom, x, y) {
        const next = Math.max(minimumZoom, Math.min(maximumZoom, newZoom))
        if (next === zoom || shownWidth <= 0 || shownHeight <= 0)
            return
        const u = (x - picture.x) / shownWidth
        const v = (y - picture.y) / shownHeight
        zoom = next
        panTo(x - u * shownWidth - (width - shownWidth) / 2, y - v * shownHeight - (height - shownHeight) / 2)
    }

    onWidthChanged: panTo(panX, panY)
    onHeightChanged: panTo(panX, panY)

    CachedImageFile {
        id: file
        url: page.url
    }

    Item {
        id: viewport
        objectName: "imagePreviewViewport"
        anchors.fill: parent
        clip: true

        Image {
            id: picture
            objectName: "imagePreviewPicture"
            x: (viewport.width - width) / 2 + page.panX
            y: (viewport.height - height) / 2 + page.panY
            width: page.shownWidth
            height: page.shownHeight
            visible: page.shown
            source: file.loaded ? file.fileUrl : ""
            asynchronous: true
            smooth: true
            mipmap: true
        }

        // One point pans; two points pinch (the drag handler takes one point only).
        DragHandler {
            id: panning
            objectName: "imagePreviewPan"
            target: null
            property point startPan
            onActiveChanged: {
                if (active)
                    startPan = Qt.point(page.panX, page.panY)
            }
            onTranslationChanged: {
                if (active)
                    page.panTo(startPan.x + translation.x, startPan.y + translation.y)
            }
        }

        PinchHandler {
            objectName: "imagePreviewPinch"
            target: null
            property real startZoom: 1
            onActiveChanged: {
                if (active)
                    startZoom = page.zoom
            }
            onActiveScaleChanged: {
                if (active)
                    page.zoomAt(startZoom * activeScale, centroid.position.x, centroid.position.y)
            }
        }

        WheelHandler {
            objectName: "imagePreviewWheel"
            target: null
            onWheel: (event) => page.zoomAt(page.zoom * Math.pow(1.25, event.angleDelta.y / 120),
                                            point.position.x, point.position.y)
        }

        // A tap, not a drag: a press that moves past the drag threshold (a pan) or that a pinch takes over is no tap.
        TapHandler {
            objectName: "imagePreviewTaps"
            gesturePolicy: TapHandler.DragThreshold
            onTapped: page.closeRequested()
        }
    }

    BusyIndicator {
        objectName: "imagePreviewSpinner"
        anchors.centerIn: parent
        visible: !page.shown
        running: visible
        Material.accent: "white"
    }

    component PreviewButton: AbstractButton {
        id: button
        property int iconCode: 0
        focusPolicy: Qt.StrongFocus
        padding: 10
        leftPadding: 14
        rightPadding: 16
        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()
        background: Rectangle {
            radius: 8
            color: button.pressed ? "#303030" : button.hovered ? "#4A4A4A" : "#424242"
            border.width: button.visualFocus ? 2 : 0
            border.color: Theme.focusRing
        }
        contentItem: Row {
            spacing: 6
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                code: button.iconCode
                size: 20
                color: "white"
            }
            Label {
                anchors.verticalCenter: parent.verticalCenter
                text: button.text
                color: "white"
                font.pixelSize: 14
                font.weight: Font.Medium
            }
        }
    }

    Row {
        objectName: "imagePreviewButtons"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.rightMargin: 20
        anchors.bottomMargin: page.compact ? 48 : 24
        spacing: 12

        PreviewButton {
            objectName: "imagePreviewSave"
            text: AppServices.tr("Save")
            iconCode: 0xE171
            onClicked: PictureActions.savePicture(page.url)
        }
        PreviewButton {
            objectName: "imagePreviewShare"
            visible: PictureActions.canShare
            text: AppServices.tr("Share")
            iconCode: 0xF016A
            onClicked: PictureActions.sharePicture(page.url)
        }
    }
}
