import QtQuick
import QtQuick.Controls
import Talvora.Common

// One network picture through the image file cache, filling the space it is given over a translucent grey: a small
// spinner until the file is in the cache and decoded, then the picture scaled to cover the whole area, centred.
// A picture that cannot be fetched keeps its spinner. A tap on the shown picture opens the preview with a barrier of
// black at 87 % (unless `tapEnabled` is false, as under a drawing grid that handles taps itself).
Item {
    id: view
    objectName: "cachedImageView"

    property string url
    property bool tapEnabled: true
    // The file is in the cache; it never goes back to false.
    readonly property bool loaded: file.loaded
    // The picture is drawn.
    readonly property bool shown: loaded && picture.status === Image.Ready
    // The picture's own size, once it is decoded (0 before).
    readonly property size naturalSize: picture.status === Image.Ready ? Qt.size(picture.implicitWidth,
                                                                                 picture.implicitHeight)
                                                                       : Qt.size(0, 0)

    clip: true

    function openImagePreview() {
        AppServices.log("image tap")
        PictureActions.openPreview(Overlay.overlay, view.url, Qt.rgba(0, 0, 0, 0.87), "transparent")
    }

    CachedImageFile {
        id: file
        url: view.url
    }

    Rectangle {
        anchors.fill: parent
        color: Qt.rgba(0.5, 0.5, 0.5, 0.25)
    }

    BusyIndicator {
        objectName: "cachedImageSpinner"
        anchors.centerIn: parent
        width: 28
        height: 28
        padding: 0
        visible: !view.shown
        running: visible
    }

    Image {
        id: picture
        objectName: "cachedImagePicture"
        anchors.fill: parent
        visible: view.shown
        source: file.loaded && !reloading ? file.fileUrl : ""
        asynchronous: true
        fillMode: Image.PreserveAspectCrop
        horizontalAlignment: Image.AlignHCenter
        verticalAlignment: Image.AlignVCenter
        smooth: true
        mipmap: true
        // The cache named a file that was gone before it was read (removed to keep the cache within its bound):
        // asked once more, it fetches the picture again.
        property bool retried: false
        property bool reloading: false
        onStatusChanged: {
            if (status === Image.Error && file.loaded && !retried) {
                retried = true
                reloading = true
                file.reload()
            }
        }
        Connections {
            target: file
            function onLoadedChanged() { picture.reloading = false }
        }
    }

    // A mouse area, not a tap handler, so that a click on the preview dialog above is not also a tap here.
    MouseArea {
        objectName: "cachedImageTaps"
        anchors.fill: parent
        enabled: view.tapEnabled && view.shown
        cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: view.openImagePreview()
    }
}
