import QtQuick
import Talvora.Common

// The card at the top of a chat window's message list: "🤖" and "Use Skills" over the configuration's tips text.
// With an empty tips text it is an empty box.
Item {
    id: card
    objectName: "tipsCard"

    property string tips: ""
    readonly property bool shown: tips !== ""

    implicitWidth: parent ? parent.width : 0
    implicitHeight: shown ? box.height + 2 * 12 : 0

    Rectangle {
        id: box
        objectName: "tipsCardBox"
        visible: card.shown
        x: 16
        y: 12
        width: card.width - 32
        height: column.implicitHeight + 24
        radius: 12
        color: Qt.rgba(0.55, 0.58, 0.66, 0.12)

        Column {
            id: column
            x: 14
            y: 12
            width: box.width - 28
            spacing: 6

            Row {
                spacing: 6
                EmojiLabel {
                    text: "🤖"
                    font.family: Theme.emojiFamily
                    font.pixelSize: 15
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    objectName: "tipsCardTitle"
                    text: AppServices.tr("Use Skills")
                    font.pixelSize: 14
                    font.bold: true
                    color: Theme.textPrimary
                    anchors.verticalCenter: parent.verticalCenter
                }
            }

            Text {
                objectName: "tipsCardText"
                width: parent.width
                text: card.tips
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 13
                lineHeight: 1.2
                color: Theme.textSecondary
            }
        }
    }
}
