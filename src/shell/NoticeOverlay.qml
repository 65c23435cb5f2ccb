import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Talvora.Common
import Talvora.Shell

// The server's notice (AppCoreService.tips) over a dimmed screen: a card with the title, the text and a row of
// buttons ("Close" when "allowClose" is true, a link button when "buttonText" and "buttonUrl" are given). It shows
// only while "show" is the boolean true; otherwise it is an empty, invisible box that lets everything through.
//
// A click on the dimmed layer or on "Close" (or Escape) closes the notice: "show" becomes false in `tips`, and so in
// the map under "tips" of appConfig. The link button opens "buttonUrl" (http and https only, see NoticeLinks) and
// leaves the notice open. A title or text that is missing or not text leaves its line out. While it shows, the
// notice keeps the keyboard (Tab goes round its buttons); the screens below get it back once it closes.
Item {
    id: overlay
    objectName: "noticeOverlay"

    property AppCoreService appCore: AppServices.appCore

    readonly property var tips: appCore && appCore.tips ? appCore.tips : ({})
    readonly property bool shown: tips.show === true
    readonly property string title: d.text(tips.title)
    readonly property string content: d.text(tips.content)
    readonly property bool allowClose: tips.allowClose === true
    readonly property string buttonText: d.text(tips.buttonText)
    readonly property string buttonUrl: d.text(tips.buttonUrl)
    readonly property bool hasLink: buttonText.length > 0 && buttonUrl.length > 0

    function close() {
        AppServices.log("NoticeOverlay: close")
        if (appCore)
            appCore.setTipsValue("show", false)
    }

    function openLink() {
        NoticeLinks.open(buttonUrl)
    }

    // The notice is modal: while it shows, the keyboard stays on it. When something below takes the keyboard (a chat
    // window that opens and focuses its input), the notice takes it back, and that item gets it once the notice
    // closes. When no item has the keyboard (the window lost it), there is nothing to take back.
    function keepFocus() {
        const scope = noticeLoader.item
        const taker = overlay.Window.activeFocusItem
        if (!scope || scope.activeFocus || !taker)
            return
        if (!d.inside(taker, scope))
            scope.focusBefore = taker
        scope.forceActiveFocus()
    }

    visible: shown

    QtObject {
        id: d
        function text(value) { return typeof value === "string" ? value : "" }
        function inside(item, ancestor) {
            for (let p = item; p; p = p.parent) {
                if (p === ancestor)
                    return true
            }
            return false
        }
    }

    Loader {
        id: noticeLoader
        objectName: "noticeLoader"
        anchors.fill: parent
        // A new notice (with its own fade-in) each time one is shown.
        active: overlay.shown
        focus: true
        sourceComponent: notice
    }

    Component {
        id: notice

        FocusScope {
            id: scope
            objectName: "noticeScope"
            // The item that had the keyboard focus before the notice came; it gets it back afterwards.
            property Item focusBefore: null

            focus: true
            opacity: appear.value
            Keys.onEscapePressed: event => {
                event.accepted = true
                overlay.close()
            }
            // Tab and Shift+Tab stay on the notice: from the notice itself to its first or last button.
            Keys.onTabPressed: event => {
                event.accepted = true
                const first = closeButton.visible ? closeButton : linkButton
                if (first.visible)
                    first.forceActiveFocus(Qt.TabFocusReason)
            }
            Keys.onBacktabPressed: event => {
                event.accepted = true
                const last = linkButton.visible ? linkButton : closeButton
                if (last.visible)
                    last.forceActiveFocus(Qt.BacktabFocusReason)
            }
            onActiveFocusChanged: {
                if (!activeFocus)
                    Qt.callLater(overlay.keepFocus)
            }
            Component.onCompleted: {
                focusBefore = Window.activeFocusItem
                scope.forceActiveFocus()
                appear.forward()
            }
            Component.onDestruction: {
                if (focusBefore && Window.window && Window.window.active)
                    focusBefore.forceActiveFocus()
            }

            // The card slides up from 16 below while the whole notice fades in.
            ProgressAnimator {
                id: appear
                duration: 250
            }

            // 1. The dimmed layer: a click anywhere on it closes the notice; nothing below gets the pointer.
            Rectangle {
                objectName: "noticeLayer"
                anchors.fill: parent
                color: Qt.rgba(0, 0, 0, 0.54)

                MouseArea {
                    objectName: "noticeLayerArea"
                    anchors.fill: parent
                    hoverEnabled: true
                    acceptedButtons: Qt.AllButtons
                    preventStealing: true
                    onClicked: overlay.close()
                    onWheel: wheel => wheel.accepted = true
                }
            }

            // 2. The card, centred, at most 600 wide.
            Rectangle {
                id: card
                objectName: "noticeCard"
                readonly property int padding: 24
                readonly property real maxHeight: scope.height - 48

                width: Math.min(600, scope.width - 32)
                height: Math.min(cardColumn.implicitHeight + 2 * padding, maxHeight)
                x: Math.round((scope.width - width) / 2)
                y: Math.round((scope.height - height) / 2 + 16 * (1 - appear.value))
                radius: 16
                color: Theme.card

                SoftShadow {
                    anchors.fill: parent
                    z: -1
                    radius: card.radius
                    color: Qt.rgba(0, 0, 0, 0.25)
                    blur: 12
                    offsetY: 4
                }

                // Clicks on the card stay on the card.
                MouseArea {
                    anchors.fill: parent
                    acceptedButtons: Qt.AllButtons
                }

                ColumnLayout {
                    id: cardColumn
                    x: card.padding
                    y: card.padding
                    width: card.width - 2 * card.padding
                    height: card.height - 2 * card.padding
                    spacing: 20

                    // Title and text; they scroll when the window is too low for them.
                    Flickable {
                        id: texts
                        objectName: "noticeTexts"
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        Layout.preferredHeight: textColumn.implicitHeight
                        implicitHeight: textColumn.implicitHeight
                        visible: overlay.title.length > 0 || overlay.content.length > 0
                        clip: contentHeight > height
                        contentWidth: width
                        contentHeight: textColumn.implicitHeight
                        flickableDirection: Flickable.VerticalFlick
                        boundsBehavior: Flickable.StopAtBounds
                        interactive: contentHeight > height
                        ScrollBar.vertical: ScrollBar {
                            policy: texts.interactive ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff
                        }

                        Column {
                            id: textColumn
                            width: texts.width
                            spacing: 12

                            Label {
                                objectName: "noticeTitle"
                                visible: overlay.title.length > 0
                                anchors.horizontalCenter: parent.horizontalCenter
                                width: Math.min(implicitWidth, parent.width)
                                text: overlay.title
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                horizontalAlignment: Text.AlignHCenter
                                font.pixelSize: 22
                                font.weight: Font.DemiBold
                                color: Theme.textPrimary
                            }

                            Label {
                                objectName: "noticeContent"
                                visible: overlay.content.length > 0
                                anchors.horizontalCenter: parent.horizontalCenter
                                width: Math.min(implicitWidth, parent.width)
                                text: overlay.content
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                font.pixelSize: 15
                                lineHeight: 1.2
                                color: "#3C3F4A"
                            }
                        }
                    }

                    // The buttons: "Close" at the left, the link button at the right; a lone link button centred.
                    RowLayout {
                        objectName: "noticeButtons"
                        Layout.fillWidth: true
                        visible: overlay.allowClose || overlay.hasLink
                        spacing: 0

                        Item {
                            Layout.fillWidth: true
                            visible: !overlay.allowClose
                        }

                        Button {
                            id: closeButton
                            objectName: "noticeCloseButton"
                            visible: overlay.allowClose
                            KeyNavigation.tab: linkButton.visible ? linkButton : closeButton
                            KeyNavigation.backtab: linkButton.visible ? linkButton : closeButton
                            flat: true
                            text: AppServices.tr("Close")
                            font.pixelSize: 15
                            font.capitalization: Font.MixedCase
                            Material.foreground: Theme.textSecondary
                            onClicked: overlay.close()
                        }

                        Item {
                            Layout.fillWidth: true
                            visible: overlay.allowClose
                        }

                        Button {
                            id: linkButton
                            objectName: "noticeLinkButton"
                            visible: overlay.hasLink
                            KeyNavigation.tab: closeButton.visible ? closeButton : linkButton
                            KeyNavigation.backtab: closeButton.visible ? closeButton : linkButton
                            Layout.maximumWidth: cardColumn.width
                            text: overlay.buttonText
                            font.pixelSize: 15
                            leftPadding: 24
                            rightPadding: 24
                            onClicked: overlay.openLink()

                            contentItem: Label {
                                text: linkButton.text
                                font: linkButton.font
                                color: "white"
                                elide: Text.ElideRight
                                horizontalAlignment: Text.AlignHCenter
                                verticalAlignment: Text.AlignVCenter
                            }

                            background: Rectangle {
                                implicitHeight: 40
                                radius: height / 2
                                color: linkButton.down ? Qt.darker(Theme.brandStart, 1.15)
                                     : linkButton.hovered ? Qt.lighter(Theme.brandStart, 1.08) : Theme.brandStart
                            }
                        }

                        Item {
                            Layout.fillWidth: true
                            visible: !overlay.allowClose
                        }
                    }
                }
            }
        }
    }
}
