import QtQuick
import QtQuick.Controls
import Talvora.Common
import Talvora.Settings

// A titled card of rows: the optional heading (small, grey, through the translation lookup), a white rounded card
// with a faint shadow holding the rows one under the other with thin dividers between them (the first row rounds
// the card's top corners, the last its bottom ones), and the note under the card, centred, small and grey, shown
// only when it has at least 2 characters. Rows that are hidden or have no height take no place and no divider. The
// group slides in from 16 pixels to the left of its place over 300 ms when it is created.
Column {
    id: group
    objectName: "settingGroup"

    property string title
    property string description
    // The rows.
    default property alias rows: rowColumn.data

    // The rows shown, in order (kept by relayout()).
    property var shownRows: []
    // Where the dividers run: one y per gap between two shown rows.
    property var dividers: []

    readonly property bool noteShown: description.length >= 2
    readonly property real radius: 12

    spacing: 6

    function relayout() {
        const shown = []
        for (let i = 0; i < rowColumn.children.length; ++i) {
            const child = rowColumn.children[i]
            if (child.visible && child.height > 0)
                shown.push(child)
        }
        const lines = []
        for (let j = 0; j < shown.length; ++j) {
            const child = shown[j]
            if ("first" in child)
                child.first = j === 0
            if ("last" in child)
                child.last = j === shown.length - 1
            if (j < shown.length - 1)
                lines.push(child.y + child.height)
        }
        shownRows = shown
        dividers = lines
    }

    transform: Translate {
        id: slide
        x: -16
    }

    NumberAnimation {
        id: slideIn
        target: slide
        property: "x"
        from: -16
        to: 0
        duration: 300
        easing.type: Easing.OutCubic
    }

    Component.onCompleted: slideIn.start()

    Label {
        objectName: "settingGroupTitle"
        visible: group.title.length > 0
        width: group.width
        leftPadding: 6
        text: AppServices.tr(group.title)
        font.pixelSize: 13
        color: Theme.textSecondary
        elide: Text.ElideRight
    }

    Item {
        id: cardItem
        objectName: "settingGroupCard"
        width: group.width
        height: rowColumn.height

        SoftShadow {
            anchors.fill: parent
            radius: group.radius
            color: Qt.rgba(0, 0, 0, 10 / 255)
            blur: 6
            offsetY: 1
        }

        Rectangle {
            anchors.fill: parent
            radius: group.radius
            color: Theme.card
        }

        Column {
            id: rowColumn
            width: parent.width
            onPositioningComplete: group.relayout()

            // Every row spans the card's width.
            onChildrenChanged: {
                for (let i = 0; i < children.length; ++i) {
                    const item = children[i]
                    item.width = Qt.binding(() => rowColumn.width)
                }
                Qt.callLater(group.relayout)
            }
        }

        Repeater {
            model: group.dividers

            Rectangle {
                required property real modelData
                objectName: "settingGroupDivider"
                x: 16
                y: modelData
                width: cardItem.width - 16
                height: 1
                color: "#EEF1F4"
            }
        }
    }

    Label {
        objectName: "settingGroupNote"
        visible: group.noteShown
        width: group.width
        topPadding: 2
        leftPadding: 12
        rightPadding: 12
        text: group.description
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        font.pixelSize: 12
        color: Theme.textSecondary
    }
}
