import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Talvora.Common
import Talvora.Chat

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
        for (let i = 0; i < count; ++i)
            AppServices.log("... " + list.data(list.index(i, 0), ConfigListModel.UniqueKeyRole))
    }

    function historyChanged() {
        Qt.callLater(page.logHistory)
    }

    // Tab order through the scrolling body: "Create A New Chat" (compact layouts), the History cards top to bottom,
    // the Fast Generate cards, then the bottom bar; Shift+Tab the other way. The list view makes its cards as they
    // come into view, in no fixed order among its other children, so each stop hands the keyboard on itself. Stops
    // are numbered in that order: "Create A New Chat" first when shown, then the History rows, then the presets.
    readonly property int firstHistoryStop: compact ? 1 : 0
    readonly property int firstFastStop: firstHistoryStop + body.count
    readonly property int stopCount: firstFastStop + fastCount
    readonly property int fastCount: body.footerItem ? body.footerItem.repeater.count : 0

    function focusStop(stop) {
        if (stop < 0) {
            // Before the body: whatever precedes it.
            const before = body.nextItemInFocusChain(false)
            if (before)
                before.forceActiveFocus(Qt.BacktabFocusReason)
        } else if (stop >= stopCount) {
            newChatButton.forceActiveFocus(Qt.TabFocusReason)
        } else if (stop < firstHistoryStop) {
            body.headerItem.createTile.forceActiveFocus(Qt.TabFocusReason)
        } else if (stop < firstFastStop) {
            const row = stop - firstHistoryStop
            body.positionViewAtIndex(row, ListView.Contain)
            const card = body.itemAtIndex(row)
            if (card)
                card.forceActiveFocus(Qt.TabFocusReason)
        } else {
            body.footerItem.repeater.itemAt(stop - firstFastStop).forceActiveFocus(Qt.TabFocusReason)
        }
    }

    // Handles Tab (`forward`) or Shift+Tab on the given stop.
    function tabFrom(stop, forward, event) {
        event.accepted = true
        focusStop(stop + (forward ? 1 : -1))
    }

    // Keeps the item that the keyboard focus moved to (a card, "Create A New Chat") in view.
    KeepFocusInView {
        flickable: body
        content: body.contentItem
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

        // The scrolling body: buildSections. The History cards are the rows of a list view, made only for the
        // cards in view and a little beyond (some users keep hundreds of chats); what stands above them ("Create A
        // New Chat", the "History" title) is the list's header, the "Fast Generate" section its footer.
        ListView {
            id: body
            objectName: "chatListBody"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 6
            flickableDirection: Flickable.VerticalFlick
            boundsBehavior: Flickable.StopAtBounds
            // The cards take the keyboard one by one (Tab); the view neither moves a current row with the arrow keys
            // nor keeps one.
            keyNavigationEnabled: false
            currentIndex: -1
            model: page.historyService ? page.historyService.configList : null
            ScrollBar.vertical: ScrollBar {
                id: scrollBar
                objectName: "chatListScrollBar"
                policy: ScrollBar.AsNeeded
            }

            // While the body scrolls, the cards leave room at the right for the scroll bar. (Narrower cards are never
            // shorter, so this cannot flip back and forth.)
            // (Set, not bound: the cards' height follows the width that this sets.)
            property bool overflows: false
            readonly property real rightGutter: overflows ? Math.max(10, scrollBar.width + 2) : 10
            readonly property real cardWidth: width - 10 - rightGutter
            onContentHeightChanged: overflows = contentHeight > height
            onHeightChanged: overflows = contentHeight > height

            // Tab reaches the body before anything in it, which hands the keyboard to the first stop.
            activeFocusOnTab: true
            onActiveFocusChanged: {
                if (activeFocus)
                    page.focusStop(0)
            }

            header: ColumnLayout {
                id: sectionsTop
                objectName: "chatListSectionsTop"
                x: 10
                width: body.cardWidth
                spacing: 0

                readonly property Item createTile: createTile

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
                    Keys.onTabPressed: event => page.tabFrom(0, true, event)
                    Keys.onBacktabPressed: event => page.tabFrom(0, false, event)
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
            }

            // The History cards.
            delegate: ChatConfigCard {
                id: historyCard
                // The configuration's unique key (the card's own `key` reads it from `config`).
                readonly property string uniqueKey: model.uniqueKey

                objectName: "historyCard_" + uniqueKey
                x: 10
                width: body.cardWidth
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

                Keys.onTabPressed: event => page.tabFrom(page.firstHistoryStop + index, true, event)
                Keys.onBacktabPressed: event => page.tabFrom(page.firstHistoryStop + index, false, event)
                onTapped: page.selectWindow(uniqueKey)
                onDismissed: page.deleteConfig(uniqueKey)
                onTrailingTapped: {
                    if (!pinned)
                        page.deleteConfig(uniqueKey)
                }
            }

            footer: ColumnLayout {
                id: sectionsBottom
                objectName: "chatListSectionsBottom"
                x: 10
                width: body.cardWidth
                spacing: 0

                readonly property Item repeater: fastRepeater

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

                            Keys.onTabPressed: event => page.tabFrom(page.firstFastStop + index, true, event)
                            Keys.onBacktabPressed: event => page.tabFrom(page.firstFastStop + index, false, event)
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
                    id: newChatButton
                    objectName: "navNewChat"
                    Layout.preferredWidth: (bottomBar.width - 2) / 3
                    Layout.fillHeight: true
                    code: 0xF631
                    label: AppServices.tr("New Chat")
                    // Shift+Tab goes back into the body, to its last stop.
                    Keys.onBacktabPressed: event => page.tabFrom(page.stopCount, false, event)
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
                        // Made anew for each opening (it destroys itself once closed) from its file, which is compiled
                        // when the dialog is first opened: the chat list and the chat windows do without it.
                        Qt.createComponent("qrc:/qt/qml/Talvora/Settings/SettingPage.qml").createObject(page).open()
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
}
