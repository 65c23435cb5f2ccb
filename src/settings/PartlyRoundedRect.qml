import QtQuick

// A rectangle whose top corners, bottom corners, both or neither are rounded: the background of a row that stands
// first, last, alone or in the middle of a rounded card.
Item {
    id: shape

    property color color: "white"
    property real radius: 12
    property bool roundTop: false
    property bool roundBottom: false

    Rectangle {
        anchors.fill: parent
        radius: shape.roundTop || shape.roundBottom ? shape.radius : 0
        color: shape.color
    }

    // Square halves over the corners that stay square.
    Rectangle {
        visible: !shape.roundTop && shape.roundBottom
        width: parent.width
        height: Math.min(shape.radius, parent.height / 2)
        color: shape.color
    }

    Rectangle {
        visible: shape.roundTop && !shape.roundBottom
        y: parent.height - height
        width: parent.width
        height: Math.min(shape.radius, parent.height / 2)
        color: shape.color
    }
}
