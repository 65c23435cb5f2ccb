import QtQuick
import QtQuick.Controls
import Talvora.Common

// A picture's preview as a dialog over the whole window: the barrier (`barrierColor`) behind a full-size area
// (`areaColor`) holding an ImagePreviewPage, fading in and out over 200 ms. A click anywhere outside the page's
// buttons closes it, and so does Escape. Made by PictureActions.openPreview, which deletes it once closed.
Popup {
    id: dialog
    objectName: "imagePreviewDialog"

    property string url
    property color barrierColor: Qt.rgba(0, 0, 0, 0.54)
    property color areaColor: "transparent"
    readonly property int transitionDuration: 200
    readonly property alias page: previewPage

    x: 0
    y: 0
    width: parent ? parent.width : 0
    height: parent ? parent.height : 0
    padding: 0
    modal: true
    dim: true
    focus: true
    closePolicy: Popup.NoAutoClose
    background: null

    Overlay.modal: Rectangle {
        objectName: "imagePreviewBarrier"
        color: dialog.barrierColor
    }

    enter: Transition {
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: dialog.transitionDuration }
    }
    exit: Transition {
        NumberAnimation { property: "opacity"; from: 1; to: 0; duration: dialog.transitionDuration }
    }

    onOpened: content.forceActiveFocus()

    contentItem: FocusScope {
        id: content
        focus: true
        Keys.onEscapePressed: dialog.close()

        Rectangle {
            objectName: "imagePreviewArea"
            anchors.fill: parent
            color: dialog.areaColor
        }

        ImagePreviewPage {
            id: previewPage
            anchors.fill: parent
            url: dialog.url
            onCloseRequested: dialog.close()
        }
    }
}
