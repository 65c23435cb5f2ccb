import QtQuick
import Talvora.Markdown

// The pictures of a paragraph that holds only pictures, each at its natural size, narrowed to the view's width.
// Addresses that may not be drawn (local files and the like) take no space.
Item {
    id: block

    property var images: []
    property bool last: false

    property real naturalWidth: 0

    function measure() {
        let widest = 0
        for (let i = 0; i < pictures.count; ++i) {
            const picture = pictures.itemAt(i)
            if (picture)
                widest = Math.max(widest, picture.implicitWidth)
        }
        naturalWidth = widest
    }

    implicitHeight: column.height > 0 ? column.height + (last ? 0 : 12) : 0
    height: implicitHeight

    Column {
        id: column
        spacing: 8
        Repeater {
            id: pictures
            model: block.images
            delegate: MessageImage {
                required property var modelData
                objectName: "messageImage"
                source: modelData.url
                width: Math.min(implicitWidth, block.width)
                height: implicitWidth > 0 ? width * implicitHeight / implicitWidth : 0
                onImplicitWidthChanged: block.measure()
            }
        }
    }
}
