import QtQuick
import QtQuick.Controls
import Talvora.Common
import Talvora.Settings

// The settings dialog, modal over the window. A card at most 400 wide and as high as the window, with the login
// picture as background, the user card straddling its top edge, a corner button (close on the list side, back on the
// Pro plan side, cross-fading over 200 ms) and a content switcher that flips between the settings list and the Pro
// plan page over 600 ms. A tap outside the card closes the dialog; Escape does what the corner button does.
//
// Every build of the dialog (its opening and each flip) re-reads the user from the server; every build of the list
// (the opening and each flip back) asks for the invite codes anew. Nothing is asked again because of what those
// answers change. The dialog destroys itself once closed: each opening is a new dialog, on the list side.
Popup {
    id: dialog
    objectName: "settingPage"

    // The card shows the Pro plan page instead of the settings list.
    property bool showProInfo: false

    readonly property int avatarSize: 72
    // Over the card's top: the name lines of the user card.
    readonly property int bandHeight: avatarSize / 2 + 64
    readonly property int flipDuration: 600

    // The corner button: closes the dialog on the list side, goes back to the list on the Pro plan side.
    function cornerAction() {
        if (showProInfo)
            showProInfo = false
        else
            close()
    }

    function flipToPro() {
        showProInfo = true
    }

    onShowProInfoChanged: AccountActions.refreshUser()
    onOpened: contentRoot.forceActiveFocus()
    onClosed: destroy()
    Component.onCompleted: AccountActions.refreshUser()

    parent: Overlay.overlay
    x: 0
    y: 0
    width: parent ? parent.width : 0
    height: parent ? parent.height : 0
    padding: 0
    modal: true
    dim: true
    focus: true
    closePolicy: Popup.NoAutoClose
    background: null

    enter: Transition {
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 150; easing.type: Easing.OutCubic }
    }
    exit: Transition {
        NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 120; easing.type: Easing.InCubic }
    }

    contentItem: FocusScope {
        id: contentRoot
        focus: true

        Keys.onEscapePressed: dialog.cornerAction()

        // The whole dialog area closes the dialog; the card above takes its own taps.
        MouseArea {
            objectName: "settingPageOutside"
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            onClicked: dialog.close()
        }

        Item {
            id: cardArea
            objectName: "settingCardArea"
            width: Math.min(400, contentRoot.width - 24)
            x: Math.round((contentRoot.width - width) / 2)
            y: dialog.avatarSize / 2 + 12
            height: Math.max(0, contentRoot.height - y - 12)

            RoundedPicture {
                id: card
                objectName: "settingCard"
                anchors.fill: parent
                radius: 20
                source: "qrc:/assets/images/bg_login.png"

                // Taps on the card stay on the card.
                MouseArea {
                    anchors.fill: parent
                    acceptedButtons: Qt.AllButtons
                }
            }

            // The corner button.
            AbstractButton {
                id: cornerButton
                objectName: "settingCornerButton"
                x: 8
                y: 8
                width: 40
                height: 40
                z: 2
                focusPolicy: Qt.TabFocus
                hoverEnabled: true
                onClicked: dialog.cornerAction()
                Keys.onReturnPressed: cornerButton.clicked()
                Keys.onEnterPressed: cornerButton.clicked()

                background: Rectangle {
                    radius: width / 2
                    color: cornerButton.pressed ? Qt.rgba(0, 0, 0, 0.10)
                         : cornerButton.hovered ? Qt.rgba(0, 0, 0, 0.05) : "transparent"
                }

                FocusRing {
                    cornerRadius: 20
                }

                contentItem: Item {
                    Icon {
                        objectName: "settingCloseIcon"
                        anchors.centerIn: parent
                        code: 0xF647
                        size: 24
                        color: "#4A4E5A"
                        opacity: dialog.showProInfo ? 0 : 1
                        Behavior on opacity { NumberAnimation { duration: 200 } }
                    }

                    Icon {
                        objectName: "settingBackIcon"
                        anchors.centerIn: parent
                        code: 0xE092
                        size: 24
                        color: "#4A4E5A"
                        opacity: dialog.showProInfo ? 1 : 0
                        Behavior on opacity { NumberAnimation { duration: 200 } }
                    }
                }

                HoverHandler {
                    cursorShape: Qt.PointingHandCursor
                }
            }

            // The content switcher under the user card's band.
            Item {
                id: switcher
                objectName: "settingSwitcher"
                anchors.fill: parent
                anchors.topMargin: dialog.bandHeight
                anchors.bottomMargin: 8

                FlipSide {
                    id: listSide
                    objectName: "settingListSide"
                    current: !dialog.showProInfo
                    duration: dialog.flipDuration
                    content: Component {
                        SettingsList {
                            onProInfoRequested: dialog.flipToPro()
                            onSignedOut: dialog.close()
                        }
                    }
                    // Shown again while the old list is still turning away: the same list asks anew.
                    onReshown: if (item) item.reload()
                }

                FlipSide {
                    id: proSide
                    objectName: "settingProSide"
                    current: dialog.showProInfo
                    duration: dialog.flipDuration
                    content: Component {
                        ProInfoPage {}
                    }
                }
            }

            UserCard {
                objectName: "userCard"
                z: 3
                width: cardArea.width - 96
                anchors.horizontalCenter: parent.horizontalCenter
                y: -dialog.avatarSize / 2
                avatarSize: dialog.avatarSize
            }
        }
    }

    // One side of the switcher. Its progress runs to 1 with an ease-in cubic curve when it becomes current and back
    // to 0 with an ease-out cubic curve when it stops being current; it is drawn turned about its vertical centre
    // line by pi * (1 - progress), at most pi/2, without perspective (a horizontal squeeze by the cosine), so taps
    // land where it is drawn. Its content lives while it is current or still turning away.
    component FlipSide: Item {
        id: side

        property bool current: false
        property Component content: null
        property real progress: 0
        property int duration: 600
        property bool ready: false
        readonly property real angle: Math.min(Math.PI * (1 - progress), Math.PI / 2)
        readonly property Item item: loader.item

        // The side became current again while its content still lived.
        signal reshown()

        anchors.fill: parent
        visible: angle < Math.PI / 2 - 1e-6

        transform: Scale {
            origin.x: side.width / 2
            xScale: Math.cos(side.angle)
        }

        Component.onCompleted: {
            progress = current ? 1 : 0
            ready = true
        }

        onCurrentChanged: {
            if (!ready)
                return
            if (current) {
                const living = loader.item !== null
                turnAway.stop()
                turnIn.start()
                if (living)
                    side.reshown()
            } else {
                turnIn.stop()
                turnAway.start()
            }
        }

        Loader {
            id: loader
            anchors.fill: parent
            active: side.current || side.progress > 0
            sourceComponent: side.content
        }

        NumberAnimation {
            id: turnIn
            target: side
            property: "progress"
            to: 1
            duration: side.duration
            easing.type: Easing.Bezier
            easing.bezierCurve: [0.55, 0.055, 0.675, 0.19, 1, 1]
        }

        // Runs the ease-out curve backwards in time: progress = curve(1 - t) = 1 - mirrored(t).
        NumberAnimation {
            id: turnAway
            target: side
            property: "progress"
            to: 0
            duration: side.duration
            easing.type: Easing.Bezier
            easing.bezierCurve: [0.645, 0.0, 0.785, 0.39, 1, 1]
        }
    }
}
