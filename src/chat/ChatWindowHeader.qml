import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Talvora.Common

// The header of a chat window on a white AppTopBar: the chat's emoji, title and description and the config button.
// Compact layouts: a back button, then the small emoji and the title centred, the description centred under them.
// Desktop layouts: the emoji large at the left, the title and the description at the start.
AppTopBar {
    id: header
    objectName: "chatWindowHeader"
    color: "white"

    property QtObject aiController: null

    readonly property string emoji: aiController ? aiController.emojiIcon : ""
    readonly property string title: aiController ? aiController.title : ""
    readonly property string describe: aiController ? aiController.describe : ""
    // The description line shows for two characters or more.
    readonly property bool describeShown: describe.length >= 2

    // Compact layouts, where the window was pushed as a page above another one: only then has the back button a
    // page to pop.
    readonly property bool canGoBack: compact && parent !== null && parent.StackView.index > 0

    signal backClicked()
    signal configClicked()

    RowLayout {
        id: row
        width: parent ? parent.width : 0
        height: header.contentHeight
        spacing: 4

        ToolButton {
            objectName: "chatWindowBackButton"
            visible: header.canGoBack
            Layout.leftMargin: 6
            Layout.preferredWidth: 44
            Layout.preferredHeight: 44
            contentItem: Icon { code: 0xE092; size: 22 }
            onClicked: header.backClicked()
        }

        EmojiLabel {
            objectName: "chatWindowLargeEmoji"
            visible: !header.compact
            Layout.leftMargin: 16
            Layout.rightMargin: 8
            text: header.emoji
            font.family: Theme.emojiFamily
            font.pixelSize: 28
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            spacing: 1

            // The title line: on compact layouts the small emoji and the title as one centred group, on desktop
            // layouts the title alone at the start; the title is cut with an ellipsis when too long.
            Item {
                id: titleLine
                Layout.fillWidth: true
                implicitHeight: Math.max(titleText.implicitHeight, header.compact ? smallEmoji.implicitHeight : 0)

                readonly property real emojiSpace: header.compact ? smallEmoji.implicitWidth + 6 : 0
                readonly property real titleWidth: Math.max(0, Math.min(titleText.implicitWidth, width - emojiSpace))
                readonly property real groupX: header.compact ? Math.round((width - emojiSpace - titleWidth) / 2) : 0

                EmojiLabel {
                    id: smallEmoji
                    objectName: "chatWindowSmallEmoji"
                    visible: header.compact
                    x: titleLine.groupX
                    anchors.verticalCenter: parent.verticalCenter
                    text: header.emoji
                    font.family: Theme.emojiFamily
                    font.pixelSize: 18
                }
                Text {
                    id: titleText
                    objectName: "chatWindowTitle"
                    x: titleLine.groupX + titleLine.emojiSpace
                    width: titleLine.titleWidth
                    anchors.verticalCenter: parent.verticalCenter
                    text: header.title
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.pixelSize: 16
                    font.bold: true
                    color: Theme.textPrimary
                }
            }

            Text {
                objectName: "chatWindowDescription"
                visible: header.describeShown
                Layout.fillWidth: true
                text: header.describe
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: 12
                color: Theme.textSecondary
                horizontalAlignment: header.compact ? Text.AlignHCenter : Text.AlignLeft
            }
        }

        ToolButton {
            objectName: "chatWindowConfigButton"
            Layout.rightMargin: 6
            Layout.preferredWidth: 44
            Layout.preferredHeight: 44
            contentItem: Icon { code: 0xF0164; size: 22; color: Theme.textSecondary }
            onClicked: header.configClicked()
        }
    }
}
