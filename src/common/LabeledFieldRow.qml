import QtQuick
import QtQuick.Controls
import Talvora.Common

// A label on a line of its own above a white rounded card that holds a field or other content, stretched to the
// card's full width; the card is as high as its content. The label goes through the translation lookup.
Column {
    id: row
    objectName: "labeledFieldRow"

    // A key of the translations table or a text from elsewhere (shown unchanged when it has no row).
    property string label
    // The card's content.
    default property alias child: card.data

    spacing: 8

    Label {
        objectName: "labeledFieldRowLabel"
        width: row.width
        text: AppServices.tr(row.label)
        font.pixelSize: 14
        font.weight: Font.Medium
        color: Theme.textSecondary
        elide: Text.ElideRight
        leftPadding: 4
    }

    Rectangle {
        id: card
        objectName: "labeledFieldRowCard"
        width: row.width
        height: childrenRect.height
        radius: 10
        color: Theme.card
        clip: true

        // Every child spans the card's width.
        onChildrenChanged: {
            for (let i = 0; i < children.length; ++i) {
                const item = children[i]
                item.width = Qt.binding(() => card.width)
            }
        }
    }
}
