import QtQuick
import QtQuick.Controls
import Talvora.Common
import Talvora.Settings

// The signed-in user: a round avatar, the user name in bold below it and, small and faint, "Email: " followed by the
// same name.
Column {
    id: card
    objectName: "userCard"

    readonly property AuthService authService: AppServices.auth
    readonly property string username: authService ? authService.username : ""
    property int avatarSize: 72

    spacing: 2

    Rectangle {
        objectName: "userAvatar"
        anchors.horizontalCenter: parent.horizontalCenter
        width: card.avatarSize
        height: card.avatarSize
        radius: width / 2
        color: "white"
        border.color: "white"
        border.width: 3

        Image {
            anchors.fill: parent
            anchors.margins: 3
            source: "qrc:/assets/images/user_icon.png"
            sourceSize: Qt.size(card.avatarSize * 2, card.avatarSize * 2)
            fillMode: Image.PreserveAspectFit
            smooth: true
            mipmap: true
        }
    }

    Label {
        objectName: "userCardName"
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(implicitWidth, card.width)
        topPadding: 4
        text: card.username
        textFormat: Text.PlainText
        elide: Text.ElideMiddle
        font.pixelSize: 16
        font.bold: true
        color: Theme.textPrimary
    }

    Label {
        objectName: "userCardEmail"
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(implicitWidth, card.width)
        text: "Email: " + card.username
        textFormat: Text.PlainText
        elide: Text.ElideMiddle
        font.pixelSize: 12
        color: Qt.rgba(0, 0, 0, 0.4)
    }
}
