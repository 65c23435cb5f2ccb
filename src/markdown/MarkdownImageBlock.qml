import QtQuick
import Talvora.Markdown

// The pictures of a paragraph that holds only pictures, each at its natural size, narrowed to the view's width.
// Addresses that may not be drawn (local files and the like) take no space. Drawing results are as wide as the view
// lets them be (MjImageBuilder).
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
            // A drawing result (alt text beginning with "MjImage") or an ordinary picture; an empty address draws
            // nothing.
            delegate: Loader {
                id: entry
                required property var modelData
                sourceComponent: modelData.url === "" ? null : modelData.drawing ? drawingImage : messageImage
                width: Math.min(implicitWidth, block.width)
                height: item ? item.height : 0
                onImplicitWidthChanged: block.measure()

                Component {
                    id: messageImage
                    MessageImage {
                        objectName: "messageImage"
                        source: entry.modelData.url
                        width: entry.width
                        height: implicitWidth > 0 ? width * implicitHeight / implicitWidth : 0
                    }
                }
                Component {
                    id: drawingImage
                    MjImageBuilder {
                        alt: entry.modelData.alt
                        url: entry.modelData.url
                        width: entry.width
                    }
                }
            }
        }
    }
}
