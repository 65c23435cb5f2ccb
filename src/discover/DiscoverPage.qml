import QtQuick
import QtQuick.Controls
import Talvora.Common
import Talvora.Chat

// The server's chat presets (AppCoreService.discoverList), one section per distinct "group" in the order of first
// appearance, each a grid of config cards that fills the width. A tap on a card closes the page and starts a chat
// from that row as the server sent it. The close icon and Escape close the page; Tab goes from card to card (kept in
// view) and Enter opens one.
//
// Grouping: a text "group" is a section with that value as its heading (through the translation lookup); rows
// without a text "group" form one section without a heading, placed where the first of them appears.
// Grid: the section offers its width less 16 on either side; the column count is that width divided by 296 (whole
// number), each card 280 wide plus an even share of the rest, 16 apart in a row and 10 between rows; below 296 each
// card takes the whole width.
//
// A row that cannot become a chat (not a valid configuration) keeps the page open and shows an error toast.
// Pushed on the window frame's page stack, the page closes by popping itself; elsewhere it only emits closed().
Page {
    id: page
    objectName: "discoverPage"

    // The WindowController (AppServices.windowController when none is given).
    property QtObject windowController: null

    readonly property QtObject controller: windowController ? windowController : AppServices.windowController
    readonly property QtObject appService: AppServices.appCore
    readonly property var rows: appService && appService.discoverList ? appService.discoverList : []
    // [{ "group": text or null, "rows": [index in rows, ...] }, ...]
    readonly property var sections: groupRows(rows)

    readonly property int cardMinWidth: 280
    readonly property int cardGap: 16
    readonly property int rowGap: 10
    readonly property int inset: 16

    // The page was closed (after it left the page stack, when it stood on one).
    signal closed()

    function groupRows(list) {
        const sections = []
        const byGroup = new Map()
        for (let i = 0; i < list.length; ++i) {
            const row = list[i]
            const group = row && typeof row.group === "string" ? row.group : null
            let section = byGroup.get(group)
            if (section === undefined) {
                section = { "group": group, "rows": [] }
                byGroup.set(group, section)
                sections.push(section)
            }
            section.rows.push(i)
        }
        return sections
    }

    // The grid of an available width: the column count (0 below one card's room) and the card width.
    function columnsFor(available) {
        return Math.max(0, Math.floor(available / (cardMinWidth + cardGap)))
    }

    function cardWidthFor(available) {
        const columns = columnsFor(available)
        if (columns === 0)
            return Math.max(0, available)
        return cardMinWidth + (available % (cardMinWidth + cardGap) + cardGap) / columns
    }

    function close() {
        AppServices.log("_DiscoverPageState: close")
        const view = page.StackView.view
        if (view && page.StackView.index > 0)
            view.pop(view.get(page.StackView.index - 1), StackView.Immediate)
        page.closed()
    }

    // Row `index` of discoverList: the page closes, then the chat opens (on compact layouts as a page of its own).
    function openRow(index) {
        const windows = page.controller
        if (!windows || !windows.canCreateChatFromDiscover(index)) {
            AppServices.log("_DiscoverPageState: row " + index + " cannot become a chat")
            AppServices.showError(AppServices.tr("This preset cannot start a chat."))
            return
        }
        page.close()
        windows.createChatFromDiscover(index)
    }

    focus: true
    Keys.onEscapePressed: event => {
        event.accepted = true
        page.close()
    }
    StackView.onActivated: page.forceActiveFocus()
    Component.onCompleted: AppServices.log("_DiscoverPageState: rows: " + rows.length + ", groups: " + sections.length)

    background: Rectangle {
        color: Theme.page
    }

    // Keeps the card that Tab moved to in view.
    KeepFocusInView {
        flickable: body
        content: sectionColumn
    }

    header: AppTopBar {
        id: topBar
        objectName: "discoverTopBar"

        GradientTitle {
            objectName: "discoverTitle"
            x: 16
            code: 0xF00C6
            text: AppServices.tr("Discover")
        }

        MouseArea {
            id: closeButton
            objectName: "discoverCloseButton"
            x: topBar.width - width - 8
            width: 40
            height: 40
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: page.close()

            Rectangle {
                anchors.fill: parent
                radius: width / 2
                color: closeButton.pressed ? "#1F000000" : (closeButton.containsMouse ? "#0F000000" : "transparent")
            }

            Icon {
                objectName: "discoverCloseIcon"
                anchors.centerIn: parent
                code: 0xF647
                size: 24
                color: Theme.textSecondary
            }
        }
    }

    Flickable {
        id: body
        objectName: "discoverBody"
        anchors.fill: parent
        clip: true
        contentWidth: width
        contentHeight: sectionColumn.implicitHeight
        flickableDirection: Flickable.VerticalFlick
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {
            objectName: "discoverScrollBar"
            policy: ScrollBar.AsNeeded
        }

        Column {
            id: sectionColumn
            objectName: "discoverSections"
            width: body.width

            Repeater {
                id: sectionRepeater
                objectName: "discoverSectionRepeater"
                model: page.sections

                delegate: Item {
                    id: section
                    required property var modelData
                    required property int index
                    readonly property var group: modelData.group
                    // The width the section offers its cards.
                    readonly property real available: Math.max(0, width - 2 * page.inset)
                    readonly property int columns: page.columnsFor(available)
                    readonly property real cardWidth: page.cardWidthFor(available)

                    objectName: "discoverSection_" + index
                    width: sectionColumn.width
                    height: sectionContent.implicitHeight + 2 * page.inset

                    Column {
                        id: sectionContent
                        x: page.inset
                        y: page.inset
                        width: section.available
                        spacing: 10

                        Label {
                            objectName: "discoverSectionTitle"
                            visible: section.group !== null && section.group.length > 0
                            width: parent.width
                            text: section.group !== null ? AppServices.tr(section.group) : ""
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font.pixelSize: 13
                            color: "grey"
                        }

                        Grid {
                            objectName: "discoverGrid"
                            width: parent.width
                            columns: Math.max(1, section.columns)
                            columnSpacing: page.cardGap
                            rowSpacing: page.rowGap

                            Repeater {
                                model: section.modelData.rows

                                delegate: ChatConfigCard {
                                    required property int modelData
                                    readonly property int row: modelData
                                    readonly property var rowMap: page.rows[row] || ({})

                                    objectName: "discoverCard_" + row
                                    width: section.cardWidth
                                    height: implicitHeight
                                    title: rowMap.defaultTitle
                                    emojiIcon: rowMap.emojiIcon === undefined || rowMap.emojiIcon === null
                                               ? "" : String(rowMap.emojiIcon)
                                    describe: rowMap.describe

                                    onTapped: page.openRow(row)
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
