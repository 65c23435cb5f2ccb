import QtQuick
import QtQuick.Controls
import Talvora.Common
import Talvora.Settings

// "Sign out", centred, small and grey. A tap signs the user out and, whatever the result, emits done() once the
// sign-out has ended.
AbstractButton {
    id: button
    objectName: "signOutButton"

    signal done()

    implicitHeight: 48
    implicitWidth: 200
    focusPolicy: Qt.TabFocus
    hoverEnabled: true
    text: AppServices.tr("Sign out")

    onClicked: task.logout()
    Keys.onReturnPressed: button.clicked()
    Keys.onEnterPressed: button.clicked()

    AccountTask {
        id: task
        onFinished: button.done()
    }

    contentItem: Label {
        objectName: "signOutLabel"
        text: button.text
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        font.pixelSize: 14
        color: button.pressed ? Theme.textPrimary : Theme.textSecondary
    }

    background: Rectangle {
        radius: 12
        color: button.pressed ? Qt.rgba(0, 0, 0, 0.06) : button.hovered ? Qt.rgba(0, 0, 0, 0.03) : "transparent"
    }

    FocusRing {
        cornerRadius: 12
    }

    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }
}
