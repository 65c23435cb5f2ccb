import QtQuick
import Talvora.Common

// The header bar of a page or panel: full width, its content at the start edge and centred vertically, a thin line
// along the bottom edge. On the compact layout the top-bar picture lies over the background colour.
Item {
    id: bar
    objectName: "appTopBar"

    // The bar's content.
    default property alias child: content.data
    // Background colour; the bar is #FAFAFA unless given another.
    property color color: Theme.topBarBackground
    // The system's insets the content keeps clear of (status bar, notches); the background extends under them.
    property real insetTop: 0
    property real insetLeft: 0
    property real insetRight: 0

    readonly property bool compact: AppServices.isCompactLayout()
    readonly property int contentHeight: compact ? Theme.topBarHeightCompact : Theme.topBarHeightDesktop

    implicitWidth: parent ? parent.width : 0
    implicitHeight: insetTop + contentHeight + bottomLine.height

    Rectangle {
        objectName: "appTopBarBackground"
        anchors.fill: parent
        color: bar.color
    }

    Image {
        objectName: "appTopBarPicture"
        anchors.fill: parent
        visible: bar.compact
        source: bar.compact ? "qrc:/assets/images/mobile_top_bar_bg.png" : ""
        fillMode: Image.PreserveAspectCrop
        horizontalAlignment: Image.AlignHCenter
        verticalAlignment: Image.AlignVCenter
        // The bar shows a strip across the middle of the 1200 x 320 picture, scaled to the bar's width. Only that
        // strip is decoded, at the size it is drawn, not the whole picture (a bar at least 224 wide, so that the
        // scaled picture is as high as the bar).
        readonly property int stripWidth: Math.max(224, Math.ceil(width))
        readonly property int stripHeight: Math.max(1, Math.ceil(height))
        sourceSize: Qt.size(stripWidth, 0)
        sourceClipRect: Qt.rect(0, Math.max(0, Math.floor((stripWidth * 320 / 1200 - stripHeight) / 2)),
                                stripWidth, stripHeight)
        clip: true
        // First decoded off the UI thread: the bar shows its colour for the moment it takes. A width change decodes
        // the strip again on the UI thread, so that a resized bar never shows its colour instead of its picture.
        asynchronous: status !== Image.Ready
    }

    Item {
        id: content
        objectName: "appTopBarContent"
        x: bar.insetLeft
        y: bar.insetTop
        width: bar.width - bar.insetLeft - bar.insetRight
        height: bar.contentHeight

        // The child sits at the start edge (x 0 unless it says otherwise), centred vertically.
        onChildrenChanged: {
            for (let i = 0; i < children.length; ++i) {
                const item = children[i]
                item.y = Qt.binding(() => Math.round((content.height - item.height) / 2))
            }
        }
    }

    Rectangle {
        id: bottomLine
        objectName: "appTopBarLine"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        color: Theme.topBarLine
    }
}
