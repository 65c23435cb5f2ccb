import QtQuick
import QtQuick.Controls
import Talvora.Common
import Talvora.Settings

// The front side of the settings card: a scrolling list of the Pro plan banner (a tap asks for the Pro plan page),
// the coin group, the invite-code group, "Support", the "Debugger" group of debug users, "Sign out" and the version.
// Each new list asks the backend for the invite codes; reload() asks again and keeps the codes until the answer.
Flickable {
    id: list
    objectName: "settingsList"

    readonly property AppCoreService appService: AppServices.appCore
    readonly property var copywriting: appService ? appService.copywriting : ({})

    // The badge was tapped.
    signal proInfoRequested()
    // Sign-out has ended.
    signal signedOut()

    // A text of the server's "copywriting" map; "" when it is missing or not a text.
    function copyText(key) {
        const value = copywriting ? copywriting[key] : undefined
        return typeof value === "string" ? value : ""
    }

    // The list is built again in place: a new invite-code query, the codes shown until it answers.
    function reload() {
        inviteCodes.reload(false)
    }

    // Scrolls so that `item` (inside the list) is in view, e.g. when Tab moves the focus to it.
    function reveal(item) {
        const top = item.mapToItem(list.contentItem, 0, 0).y
        const bottom = top + item.height
        if (top < contentY)
            contentY = Math.max(0, top - 8)
        else if (bottom > contentY + height)
            contentY = Math.min(Math.max(0, contentHeight - height), bottom - height + 8)
    }

    contentWidth: width
    contentHeight: column.height + 24
    boundsBehavior: Flickable.StopAtBounds
    clip: true

    Component.onCompleted: inviteCodes.reload(true)

    Connections {
        target: list.Window.window
        function onActiveFocusItemChanged() {
            const focused = list.Window.activeFocusItem
            for (let p = focused ? focused.parent : null; p; p = p.parent) {
                if (p === list.contentItem) {
                    list.reveal(focused)
                    return
                }
            }
        }
    }

    ScrollBar.vertical: ScrollBar {
        policy: list.contentHeight > list.height ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff
    }

    Column {
        id: column
        x: 16
        y: 4
        width: list.width - 32
        spacing: 16

        // The Pro plan banner with a chevron at its right end; the whole entry flips the card.
        AbstractButton {
            id: proEntry
            objectName: "proPlanEntry"
            width: column.width
            implicitHeight: badge.implicitHeight
            focusPolicy: Qt.TabFocus
            hoverEnabled: true
            onClicked: list.proInfoRequested()
            Keys.onReturnPressed: proEntry.clicked()
            Keys.onEnterPressed: proEntry.clicked()

            contentItem: Item {
                ProPlanBadge {
                    id: badge
                    anchors.fill: parent
                    highlighted: true
                    opacity: proEntry.pressed ? 0.85 : 1
                }

                Icon {
                    objectName: "proPlanChevron"
                    anchors.right: parent.right
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    code: 0xF579
                    size: 16
                    color: "white"
                }
            }

            FocusRing {
                cornerRadius: 14
            }

            HoverHandler {
                cursorShape: Qt.PointingHandCursor
            }
        }

        CoinGroup {
            width: column.width
            description: list.copyText("coinBalanceDescription")
        }

        InviteCodeGroup {
            id: inviteCodes
            width: column.width
            description: list.copyText("inviteCodeDescription")
        }

        SettingGroup {
            objectName: "supportGroup"
            width: column.width
            title: "Support"
            description: list.copyText("supportDescription")

            SettingRow {
                objectName: "shareRow"
                iconView: Component { Icon { code: 0xF016A; size: 20; color: Theme.link } }
                title: AppServices.tr("Share To Your Friends")
                value: SettingsActions.websiteHost
                trailing: chevron
                tappable: true
                onClicked: SettingsActions.shareApp()
            }

            SettingRow {
                objectName: "feedbackRow"
                iconView: Component { Icon { code: 0xE153; size: 20; color: Theme.link } }
                title: AppServices.tr("Feedback")
                value: list.copyText("feedbackEmail")
                trailing: chevron
                tappable: true
                onClicked: AccountActions.sendFeedback(list.copyText("feedbackEmail"))
            }

            SettingRow {
                objectName: "termsRow"
                iconView: Component { Icon { code: 0xF085D; size: 20; color: Theme.link } }
                title: AppServices.tr("Terms of Service")
                trailing: chevron
                tappable: true
                onClicked: AccountActions.openTermsPage()
            }

            SettingRow {
                objectName: "privacyRow"
                iconView: Component { Icon { code: 0xE305; size: 20; color: Theme.link } }
                title: AppServices.tr("Privacy Policy")
                trailing: chevron
                tappable: true
                onClicked: AccountActions.openPrivacyPage()
            }
        }

        DebugOnly {
            width: column.width

            sourceComponent: SettingGroup {
                objectName: "debuggerGroup"
                title: "Debugger"

                AbstractButton {
                    id: eraseButton
                    objectName: "earseStorageButton"
                    implicitHeight: 48
                    focusPolicy: Qt.TabFocus
                    hoverEnabled: true
                    text: AppServices.tr("Earse Storage")
                    onClicked: SettingsActions.clearStorage()
                    Keys.onReturnPressed: eraseButton.clicked()
                    Keys.onEnterPressed: eraseButton.clicked()

                    contentItem: Label {
                        text: eraseButton.text
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        font.pixelSize: 15
                        font.weight: Font.Medium
                        color: "#E5484D"
                    }

                    background: Rectangle {
                        radius: 12
                        color: eraseButton.pressed ? Qt.rgba(0, 0, 0, 0.06)
                             : eraseButton.hovered ? Qt.rgba(0, 0, 0, 0.03) : "transparent"
                    }

                    FocusRing {
                        cornerRadius: 12
                    }
                }
            }
        }

        SettingGroup {
            objectName: "signOutGroup"
            width: column.width
            topPadding: 8

            SignOutButton {
                onDone: list.signedOut()
            }
        }

        AppVersionText {
            width: column.width
            topPadding: 4
            bottomPadding: 4
        }
    }

    Component {
        id: chevron

        Icon {
            code: 0xE79A
            size: 14
            color: "#B7BAC4"
        }
    }
}
