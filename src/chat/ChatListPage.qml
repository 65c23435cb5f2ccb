import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Talvora.Common
import Talvora.Chat
import Talvora.Settings

// The home list of the chat frame: a header with the logo and "Chat List"; a scrolling body with (compact layouts
// only) "Create A New Chat", the "History" section (one card per saved configuration, the current chat's card
// highlighted) and the "Fast Generate" section (one card per quick-start preset); a bottom bar with "New Chat",
// "Discover" and "Setting". Outside the compact layout a thin line along the right edge separates it from the chat
// window.
Page {
    id: page
    objectName: "chatListPage"

    // The WindowController (AppServices.windowController when none is given).
    property QtObject windowController: null

    readonly property QtObject controller: windowController ? windowController : AppServices.windowController
    readonly property QtObject historyService: AppServices.chatHistory
    readonly property QtObject appService: AppServices.appCore
    readonly property bool compact: AppServices.isCompactLayout()

    // The configuration key of the current chat window; empty while no window is open.
    readonly property string currentKey: {
        const c = page.controller
        if (!c || !c.chatWindowList)
            return ""
        const list = c.chatWindowList
        if (list.count === 0)
            return ""
        const window = list.get(c.currentIndex)
        return window && window.aiController ? window.aiController.uniqueKey : ""
    }
    readonly property var popularRows: appService && appService.popularList ? appService.popularList : []

    // "Discover" was tapped: the frame pushes the discover page.
    signal discoverRequested()

    // The shared tap actions.
    // Without an argument from the template, else from the preset row at `presetIndex` of popularList.
    function createChat(presetIndex) {
        if (!controller)
            return
        if (presetIndex === undefined)
            controller.createChat()
        else
            controller.createChatFromPreset(presetIndex)
    }

    function selectWindow(uniqueKey) {
        if (controller)
            controller.selectWindowByKey(uniqueKey)
    }

    function deleteConfig(uniqueKey) {
        if (historyService)
            historyService.deleteConfigByKey(uniqueKey)
    }

    // The developer-log lines of a History rebuild: the current key, the number of configurations, each key.
    function logHistory() {
        AppServices.log("_ChatListPageState: currentKey: " + currentKey)
        const list = historyService ? historyService.configList : null
        const count = list ? list.count : 0
        AppServices.log("_ChatListPageState: configList.length: " + count)
        const repeater = historyLoader.item ? historyLoader.item.repeater : null
        for (let i = 0; repeater && i < repeater.count; ++i) {
            const card = repeater.itemAt(i)
            if (card)
                AppServices.log("... " + card.key)
        }
    }

    function historyChanged() {
        Qt.callLater(page.logHistory)
    }

    // Keeps the item that the keyboard focus moved to (a card, "Create A New Chat") in view.
    KeepFocusInView {
        flickable: body
        content: sections
    }

    onCurrentKeyChanged: historyChanged()
    Component.onCompleted: historyChanged()

    Connections {
        target: page.historyService ? page.historyService.configList : null
        ignoreUnknownSignals: true
        function onCountChanged() { page.historyChanged() }
        function onLayoutChanged() { page.historyChanged() }
        function onModelReset() { page.historyChanged() }
    }

    Connections {
        target: page.controller
        ignoreUnknownSignals: true
        function onCurrentIndexChanged() { page.historyChanged() }
    }

    background: Rectangle {
        color: page.compact ? Theme.page : "#FBFBFD"
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // buildHeader
        AppTopBar {
            id: header
            objectName: "chatListHeader"
            Layout.fillWidth: true

            Row {
                x: 16
                spacing: 8

                Image {
                    objectName: "chatListLogo"
                    anchors.verticalCenter: parent.verticalCenter
                    source: page.compact ? "qrc:/assets/images/mobile_logo.png" : "qrc:/assets/images/logo.png"
                    width: 28
                    height: 28
                    // Decoded off the UI thread at the size it is drawn (times the screen's pixel ratio): never
                    // scaled down when drawn, so without mipmaps, whose making costs the software renderer ~90 ms the
                    // first time.
                    sourceSize: Qt.size(28, 28)
                    asynchronous: true
                    fillMode: Image.PreserveAspectFit
                    smooth: true
                }

                Label {
                    objectName: "chatListTitle"
                    anchors.verticalCenter: parent.verticalCenter
                    text: AppServices.tr("Chat List")
                    font.pixelSize: 18
                    font.bold: true
                    color: Theme.textPrimary
                }
            }
        }

        // The scrolling body: buildSections.
        Flickable {
            id: body
            objectName: "chatListBody"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            contentWidth: width
            contentHeight: sections.implicitHeight
            flickableDirection: Flickable.VerticalFlick
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {
                id: scrollBar
                objectName: "chatListScrollBar"
                policy: ScrollBar.AsNeeded
            }

            // While the body scrolls, the cards leave room at the right for the scroll bar. (Narrower cards are never
            // shorter, so this cannot flip back and forth.)
            readonly property bool overflows: sections.implicitHeight > height
            readonly property real rightGutter: overflows ? Math.max(10, scrollBar.width + 2) : 10

            ColumnLayout {
                id: sections
                objectName: "chatListSections"
                x: 10
                width: body.width - 10 - body.rightGutter
                spacing: 0

                Item { Layout.preferredHeight: 10 }

                // Compact layouts: "Create A New Chat".
                MouseArea {
                    id: createTile
                    objectName: "createNewChatTile"
                    visible: page.compact
                    Layout.fillWidth: true
                    Layout.preferredHeight: createTileContent.implicitHeight
                    cursorShape: Qt.PointingHandCursor
                    onClicked: tapped()
                    function tapped() {
                        AppServices.log("_ChatListPageState: Create A New Chat")
                        page.createChat()
                    }
                    activeFocusOnTab: visible
                    Keys.onReturnPressed: tapped()
                    Keys.onEnterPressed: tapped()
                    Keys.onSpacePressed: tapped()

                    FocusRing {
                        outset: -1
                        cornerRadius: createTileContent.radius
                    }

                    SelectableTile {
                        id: createTileContent
                        width: parent.width
                        height: implicitHeight
                        selected: false
                        hovered: false

                        Item {
                            width: parent.width
                            implicitHeight: createRow.implicitHeight + 4

                            Row {
                                id: createRow
                                anchors.centerIn: parent
                                spacing: 6

                                Icon {
                                    objectName: "createNewChatIcon"
                                    anchors.verticalCenter: parent.verticalCenter
                                    code: 0xF537
                                    size: 20
                                }

                                Label {
                                    objectName: "createNewChatText"
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: AppServices.tr("Create A New Chat")
                                    font.pixelSize: 15
                                    font.bold: true
                                    color: Theme.textPrimary
                                }
                            }
                        }
                    }
                }

                // buildSectionTitle("History")
                Label {
                    objectName: "historyTitle"
                    Layout.topMargin: page.compact ? 14 : 4
                    Layout.bottomMargin: 6
                    Layout.leftMargin: 4
                    text: AppServices.tr("History")
                    font.pixelSize: 12
                    color: "grey"
                }

                // The History cards. A screenful is built at once; a longer history (some users keep hundreds of
                // chats) is built in slices between frames, a card at a time, so that the window stays live while
                // it is made, and the section shows when complete.
                Loader {
                    id: historyLoader
                    objectName: "historyLoader"
                    Layout.fillWidth: true
                    Layout.preferredHeight: item ? item.implicitHeight : 0
                    asynchronous: page.historyService && page.historyService.configList
                                  ? page.historyService.configList.count > 20 : false
                    onLoaded: page.historyChanged()

                    sourceComponent: Column {
                        id: historyList
                        objectName: "historyList"
                        width: historyLoader.width
                        spacing: 6

                        readonly property Item repeater: historyRepeater

                        Repeater {
                            id: historyRepeater
                            objectName: "historyRepeater"
                            model: page.historyService ? page.historyService.configList : null

                            delegate: ChatConfigCard {
                                id: historyCard
                                // The configuration's unique key (the card's own `key` reads it from `config`).
                                readonly property string uniqueKey: model.uniqueKey

                                objectName: "historyCard_" + uniqueKey
                                width: historyLoader.width
                                height: implicitHeight
                                config: ({
                                    "uniqueKey": model.uniqueKey,
                                    "defaultTitle": model.defaultTitle,
                                    "describe": model.describe,
                                    "emojiIcon": model.emojiIcon
                                })
                                selected: uniqueKey === page.currentKey
                                pinned: uniqueKey.startsWith("Pin")
                                deletable: !pinned
                                hasTrailingAction: true

                                onTapped: page.selectWindow(uniqueKey)
                                onDismissed: page.deleteConfig(uniqueKey)
                                onTrailingTapped: {
                                    if (!pinned)
                                        page.deleteConfig(uniqueKey)
                                }
                            }
                        }
                    }
                }

                // buildSectionTitle("Fast Generate")
                Label {
                    objectName: "fastGenerateTitle"
                    Layout.topMargin: 14
                    Layout.bottomMargin: 6
                    Layout.leftMargin: 4
                    text: AppServices.tr("Fast Generate")
                    font.pixelSize: 12
                    color: "grey"
                }

                Column {
                    id: fastList
                    objectName: "fastGenerateList"
                    Layout.fillWidth: true
                    spacing: 6

                    Repeater {
                        id: fastRepeater
                        objectName: "fastGenerateRepeater"
                        model: page.popularRows

                        delegate: ChatConfigCard {
                            required property var modelData
                            required property int index

                            objectName: "fastGenerateCard_" + index
                            width: fastList.width
                            height: implicitHeight
                            title: modelData.defaultTitle
                            emojiIcon: modelData.emojiIcon === undefined || modelData.emojiIcon === null
                                       ? "" : String(modelData.emojiIcon)
                            describe: modelData.describe

                            onTapped: {
                                AppServices.log("_ChatListPageState: Fast Generate: " + shownTitle)
                                page.createChat(index)
                            }
                        }
                    }
                }

                Item { Layout.preferredHeight: 12 }
            }
        }

        // buildBottomBar
        Rectangle {
            id: bottomBar
            objectName: "chatListBottomBar"
            Layout.fillWidth: true
            Layout.preferredHeight: 60
            color: page.compact ? "white" : "transparent"

            Rectangle {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                height: 1
                color: Theme.divider
            }

            RowLayout {
                anchors.fill: parent
                anchors.topMargin: 1
                spacing: 0

                NavButton {
                    objectName: "navNewChat"
                    Layout.preferredWidth: (bottomBar.width - 2) / 3
                    Layout.fillHeight: true
                    code: 0xF631
                    label: AppServices.tr("New Chat")
                    onTapped: {
                        AppServices.log("_ChatListPageState: New Chat")
                        page.createChat()
                    }
                }

                Rectangle {
                    objectName: "navDivider"
                    Layout.alignment: Qt.AlignVCenter
                    Layout.preferredWidth: 1
                    Layout.preferredHeight: 20
                    color: Theme.divider
                }

                NavButton {
                    objectName: "navDiscover"
                    Layout.preferredWidth: (bottomBar.width - 2) / 3
                    Layout.fillHeight: true
                    code: 0xF00C6
                    label: AppServices.tr("Discover")
                    onTapped: {
                        AppServices.log("_ChatListPageState: Discover")
                        page.discoverRequested()
                    }
                }

                Rectangle {
                    objectName: "navDivider"
                    Layout.alignment: Qt.AlignVCenter
                    Layout.preferredWidth: 1
                    Layout.preferredHeight: 20
                    color: Theme.divider
                }

                NavButton {
                    objectName: "navSetting"
                    Layout.preferredWidth: (bottomBar.width - 2) / 3
                    Layout.fillHeight: true
                    code: 0xF0164
                    label: AppServices.tr("Setting")
                    onTapped: {
                        AppServices.log("_ChatListPageState: Setting")
                        settingPage.createObject(page).open()
                    }
                }
            }
        }
    }

    // Desktop layouts: the line between the list and the chat window.
    Rectangle {
        objectName: "chatListRightLine"
        visible: !page.compact
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.right: parent.right
        width: 1
        z: 10
        color: Theme.divider
    }

    // The settings dialog, made anew for each opening (it destroys itself once closed).
    Component {
        id: settingPage

        SettingPage {}
    }
}
