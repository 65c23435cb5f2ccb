import QtQuick
import QtQuick.Controls
import Talvora.Common
import Talvora.Chat
import Qt.labs.qmlmodels

// The view of one open chat window: the header, the message list (tips card, archived conversations, current
// conversation) and the input box.
//
// The message list is one virtualized ListView over ChatFeedModel's flat rows, so only the visible bubbles exist
// however long the stored conversations are. It follows new content to its end while the user is within 20 pixels
// of the end (canAutoScroll), and stays where it is while the user reads further up.
Page {
    id: page
    objectName: "chatWindow"

    // Given by the window frame.
    property QtObject chatWindow: null
    property QtObject windowController: null
    property int windowIndex: -1

    readonly property QtObject aiController: chatWindow ? chatWindow.aiController : null
    // True while the list follows new content to its end. Changed only by trackScrollAtBottom and handleSend.
    property bool canAutoScroll: true
    // How close to the end (in pixels) still counts as at the end.
    readonly property real nearEndDistance: 20

    property alias messageList: messageList
    property alias inputBox: inputBox
    property alias feed: feed

    background: Rectangle { color: Theme.page }

    Component.onCompleted: AppServices.log("chatWindow rebuild")
    onAiControllerChanged: AppServices.log("chatWindow didChangeDependencies: aiController "
                                           + (aiController ? aiController.title : "none"))

    // --- Messages -------------------------------------------------------------------------------------------

    // One of the three state names; anything else raises "No enum value with that name".
    function messageStateByName(name) {
        for (const state of ["sending", "sendSucc", "error"]) {
            if (state === name)
                return state
        }
        throw new Error("No enum value with that name")
    }

    // What the entry of one message shows: { hidden, isAssistant, msgState, errMsg }. `message` holds the texts role
    // and hide ("null" when missing) and msgState and errMsg (undefined when missing). The text itself reaches the
    // bubble through the feed's document of the message, where an empty content shows as "...".
    // A stored "msgState" that names no state (this program never writes one) cannot be looked up: such a message
    // is shown as an ordinary delivered one ("sendSucc") and the developer log names it, so its text stays readable.
    function buildMessageItem(message) {
        const isAssistant = message.role === "assistant"
        if (message.hide === "true")
            return { hidden: true, isAssistant: isAssistant, msgState: "sendSucc", errMsg: "" }
        let state = "sendSucc"
        if (message.msgState !== undefined && message.msgState !== null) {
            try {
                state = messageStateByName(message.msgState)
            } catch (error) {
                AppServices.log("chatWindow message with msgState \"" + message.msgState + "\": " + error.message
                                + "; shown as sendSucc")
            }
        }
        return {
            hidden: false,
            isAssistant: isAssistant,
            msgState: state,
            errMsg: message.errMsg === undefined || message.errMsg === null ? "" : message.errMsg
        }
    }

    // A double tap on a bubble: the user's own text is appended to the input, the input takes the focus.
    function appendTappedText(isAssistant, text) {
        if (isAssistant)
            return
        const newText = inputBox.text + text
        inputBox.setInputText(newText)
        inputBox.focusInput()
        if (aiController)
            aiController.input = newText
    }

    // --- Scroll following -----------------------------------------------------------------------------------

    // The real end of the content: the bottom of the last row when it is laid out (the content height of a list
    // with rows of different heights is only an estimate), else the estimate.
    function contentEnd() {
        let end = messageList.originY + messageList.contentHeight
        if (messageList.count > 0) {
            const last = messageList.itemAtIndex(messageList.count - 1)
            if (last)
                end = last.y + last.height
        }
        return end + messageList.bottomMargin
    }

    // The largest scroll offset (contentY): the end of the content at the bottom edge of the list.
    function maxScrollExtent() {
        const minExtent = messageList.originY - messageList.topMargin
        return Math.max(minExtent, contentEnd() - messageList.height)
    }

    function distanceToEnd() {
        return maxScrollExtent() - messageList.contentY
    }

    // Within 20 pixels of the end; exactly 20 counts as near.
    function isNearEnd(distance) {
        return distance <= nearEndDistance
    }

    // Immediate, never animated.
    function jumpToEnd() {
        if (messageList.count === 0)
            return
        // The list's own moves while it jumps (rows laid out on the way, heights that were estimates) are no
        // scrolls of the user's.
        jumping = true
        // Where the end lies is an estimate until the last rows are made: position again until it holds.
        for (let round = 0; round < 3; ++round) {
            messageList.positionViewAtEnd()
            messageList.forceLayout()
            if (Math.abs(distanceToEnd()) < 0.5)
                break
        }
        jumping = false
        rememberAnchorRow()
    }
    property bool jumping: false

    // On every scroll change: following while within 20 pixels of the end.
    //
    // The list also moves its offset by itself while it lays out rows whose heights it only estimated (long lists,
    // rows of different heights): the rows then keep their place on screen. Such a move is not a scroll and leaves
    // canAutoScroll as it is. A scroll is a drag or flick, or a move that shifts the row at the top of the list on
    // screen (the scroll bar, a jump, a program setting the offset).
    function trackScrollAtBottom() {
        if (jumping)
            return
        // Before the first frame nothing is on screen yet: the list is only being laid out (it also goes back to
        // its start once when it is completed), and only a drag or flick is the user's.
        let shifted = false
        if (listShown) {
            const row = anchorIndex >= 0 ? messageList.itemAtIndex(anchorIndex) : null
            // A row that left the list altogether was scrolled far away.
            shifted = !row || Math.abs(row.y - messageList.contentY - anchorOffset) >= 1
        }
        rememberAnchorRow()
        if (messageList.moving || shifted)
            canAutoScroll = isNearEnd(distanceToEnd())
    }

    property bool listShown: false
    // The row at the top of the list (its index; -1 when none is laid out there) and its place on screen.
    property int anchorIndex: -1
    property real anchorOffset: 0
    function rememberAnchorRow() {
        anchorIndex = -1
        anchorOffset = 0
        const index = messageList.indexAt(messageList.width / 2, messageList.contentY + 1)
        if (index < 0)
            return
        const row = messageList.itemAtIndex(index)
        if (row) {
            anchorIndex = index
            anchorOffset = row.y - messageList.contentY
        }
    }

    // Once after the frame that follows a change of the list.
    function autoScrollAfterBuild() {
        AppServices.log("自动滚动 触发callback canAutoScroll:" + canAutoScroll)
        listShown = true
        rememberAnchorRow()
        if (!canAutoScroll)
            return
        jumpToEnd()
        followEnd.request()
    }

    // The input was tapped: when the list is near its end, jump to the end (as it is then) 500 ms later.
    function scrollToBottomIfNear() {
        const near = isNearEnd(distanceToEnd())
        AppServices.log("自动滚动 设置为: " + near)
        if (near)
            inputTapTimers.start(500)
    }

    // The last row grew as its answer is laid out: while following, keep its end in view.
    function followGrowingEnd() {
        if (canAutoScroll)
            followEnd.request()
    }

    // The input's send: follow the sent message and its reply even after the user scrolled up.
    function handleSend() {
        canAutoScroll = true
    }

    // --- Selecting, copying and the keyboard in the message list ------------------------------------------------

    // The message last pressed in the list (for "Select All" without a selection).
    property double lastPressedKey: -1

    // The row of the list at a height of the list (clamped to the list).
    function rowAt(y) {
        const inside = Math.max(0, Math.min(messageList.height - 1, y))
        return messageList.itemAt(messageList.width / 2, messageList.contentY + inside)
    }

    // The text items (MarkdownText) shown in an item.
    function textsIn(item, found) {
        const children = item.children
        for (let i = 0; i < children.length; ++i) {
            const child = children[i]
            if (!child.visible)
                continue
            if (child.markdownText === true)
                found.push(child)
            else
                textsIn(child, found)
        }
        return found
    }

    // The place of the text at or nearest to a point of the list, within the row there: { text, key, block, piece,
    // offset, link }; null where the row shows no text. Above a text is its start, below it its end.
    function placeAt(x, y) {
        const row = rowAt(y)
        if (!row || row.kind !== "message")
            return null
        let best = null
        let bestDistance = Infinity
        for (const text of textsIn(row, [])) {
            const p = text.mapFromItem(selector, x, y)
            const dy = p.y < 0 ? -p.y : p.y >= text.height ? p.y - text.height + 1 : 0
            const dx = p.x < 0 ? -p.x : p.x >= text.width ? p.x - text.width + 1 : 0
            const distance = dy * 100000 + dx
            if (distance < bestDistance) {
                best = text
                bestDistance = distance
            }
        }
        if (!best)
            return null
        const p = best.mapFromItem(selector, x, y)
        let offset = 0
        if (p.y >= best.height)
            offset = best.length
        else if (p.y >= 0)
            offset = best.positionAt(Math.max(0, Math.min(best.width - 1, p.x)), p.y)
        return {
            text: best,
            key: best.messageKey,
            block: best.row,
            piece: best.piece,
            offset: offset,
            link: bestDistance === 0 ? best.linkAt(p.x, p.y) : ""
        }
    }

    // Whether a press at a point of the list belongs to what is there (a button, a picture's tap area, the scroll
    // bar) rather than to selecting.
    function pressBelongsBelow(x, y) {
        const bar = messageList.ScrollBar.vertical
        if (bar && bar.visible && x >= messageList.width - bar.width)
            return true
        let item = messageList.contentItem
        let p = item.mapFromItem(selector, x, y)
        for (;;) {
            const child = item.childAt(p.x, p.y)
            if (!child)
                return false
            // Buttons and tap areas (a clicked signal), scroll bars (a wide table's).
            if (child.clicked !== undefined || (child.policy !== undefined && child.orientation !== undefined))
                return true
            p = child.mapFromItem(item, p.x, p.y)
            item = child
        }
    }

    function selectWordAt(place) {
        const text = place.text
        text.cursorPosition = place.offset
        text.selectWord()
        feedSelection.start(place.key, place.block, place.piece, text.selectionStart)
        feedSelection.extendTo(place.key, place.block, place.piece, text.selectionEnd)
        feedSelection.offerToPrimary()
    }

    // Ctrl+A and "Select All": the whole of the message the selection began in, else of the message last pressed.
    function selectWholeMessage(key) {
        if (key === undefined || key < 0)
            key = feedSelection.active ? feedSelection.anchorKey : lastPressedKey
        if (key >= 0) {
            feedSelection.selectMessage(key)
            feedSelection.offerToPrimary()
        }
    }

    function scrollListBy(dy) {
        const top = messageList.originY - messageList.topMargin
        const target = messageList.contentY + dy
        // Past an edge: to the edge itself, which is only an estimate while the rows there are not made.
        if (dy > 0 && target >= maxScrollExtent()) {
            canAutoScroll = true
            jumpToEnd()
        } else if (dy < 0 && target <= top) {
            messageList.positionViewAtBeginning()
            canAutoScroll = isNearEnd(distanceToEnd())
        } else {
            messageList.contentY = target
        }
    }

    // Keys of the message list (it has the focus after a press on it, or by Tab).
    function handleListKey(event) {
        const control = (event.modifiers & Qt.ControlModifier) !== 0
        if (event.matches(StandardKey.Copy)) {
            feedSelection.copy()
        } else if (event.matches(StandardKey.SelectAll)) {
            selectWholeMessage()
        } else if (event.key === Qt.Key_PageUp) {
            scrollListBy(-0.9 * messageList.height)
        } else if (event.key === Qt.Key_PageDown) {
            scrollListBy(0.9 * messageList.height)
        } else if (event.key === Qt.Key_Up && !control) {
            scrollListBy(-40)
        } else if (event.key === Qt.Key_Down && !control) {
            scrollListBy(40)
        } else if (event.key === Qt.Key_Home) {
            messageList.positionViewAtBeginning()
            canAutoScroll = isNearEnd(distanceToEnd())
        } else if (event.key === Qt.Key_End) {
            canAutoScroll = true
            jumpToEnd()
            followEnd.request()
        } else if (event.key === Qt.Key_Escape && feedSelection.active) {
            feedSelection.clear()
        } else {
            return
        }
        event.accepted = true
    }

    FeedSelection {
        id: feedSelection
        feed: feed
    }
    // Another chat shown in this view: it opens at its newest message, with nothing selected.
    Connections {
        target: feed
        function onControllerChanged() {
            feedSelection.clear()
            page.canAutoScroll = true
            page.anchorIndex = -1
            page.listShown = false
        }
    }

    NextFrame {
        id: afterBuild
        window: page.Window.window
        onFrameDrawn: page.autoScrollAfterBuild()
    }

    // Rows take their final height only once laid out (a bubble's text, a picture that arrives): while following,
    // the list keeps its real end in view when its content grows or shrinks after a jump.
    NextFrame {
        id: followEnd
        window: page.Window.window
        onFrameDrawn: {
            page.rememberAnchorRow()
            if (page.canAutoScroll && Math.abs(page.distanceToEnd()) > 0.5)
                page.jumpToEnd()
        }
    }

    OneShotTimers {
        id: inputTapTimers
        onFired: page.jumpToEnd()
    }

    ChatFeedModel {
        id: feed
        controller: page.aiController
        window: page.Window.window
        // One rebuild per frame however many changes arrive in it, then autoScrollAfterBuild once.
        onContentChanged: {
            if (afterBuild.pending)
                return
            AppServices.log("chatWindow message list rebuild")
            afterBuild.request()
        }
    }

    // --- Layout ---------------------------------------------------------------------------------------------

    header: ChatWindowHeader {
        id: header
        aiController: page.aiController
        onBackClicked: {
            if (page.StackView.view)
                page.StackView.view.pop()
        }
        onConfigClicked: {
            if (page.windowController)
                page.windowController.togglePanel("Config")
        }
    }

    ListView {
        id: messageList
        objectName: "chatMessageList"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: inputBox.top
        clip: true
        model: feed
        boundsBehavior: Flickable.StopAtBounds
        cacheBuffer: 400

        onContentYChanged: page.trackScrollAtBottom()
        // Opened (or resized) while following: the end shows from the first frame on. (A list that is completed
        // goes back to its start, after the sizes it was given on the way.)
        Component.onCompleted: {
            if (page.canAutoScroll)
                page.jumpToEnd()
        }
        onHeightChanged: {
            if (page.canAutoScroll)
                page.jumpToEnd()
        }
        onContentHeightChanged: {
            if (page.canAutoScroll)
                followEnd.request()
        }

        ScrollBar.vertical: ScrollBar { objectName: "chatMessageListScrollBar" }

        activeFocusOnTab: true
        Keys.onPressed: (event) => page.handleListKey(event)
        // Focus reached by the keyboard is shown (a press on the list focuses it too, without a mark).
        property bool focusByPress: false
        readonly property bool visualFocus: activeFocus && !focusByPress
        onActiveFocusChanged: if (!activeFocus) focusByPress = false

        // Rows of one kind are pooled and reused for other rows of that kind as the list scrolls and grows.
        reuseItems: true
        delegate: DelegateChooser {
            role: "rowType"

            DelegateChoice {
                roleValue: "tips"
                FeedRow {
                    id: tipsRow
                    required index
                    required kind
                    required messageKey
                    required property string tips
                    feedModel: feed
                    view: tipsCard
                    TipsCard {
                        id: tipsCard
                        width: tipsRow.width
                        height: implicitHeight
                        tips: tipsRow.tips
                    }
                }
            }

            DelegateChoice {
                roleValue: "separator"
                FeedRow {
                    id: separatorRow
                    required index
                    required kind
                    required messageKey
                    required property bool rule
                    feedModel: feed
                    view: separator
                    ConversationSeparator {
                        id: separator
                        width: separatorRow.width
                        height: implicitHeight
                        rule: separatorRow.rule
                        background: Theme.page
                    }
                }
            }

            DelegateChoice {
                roleValue: "hidden"
                FeedRow {
                    required index
                    required kind
                    required messageKey
                    feedModel: feed
                }
            }

            // A whole message, or the first part of an answer that grew long while it was shown.
            DelegateChoice {
                roleValue: "message"
                FeedRow {
                    id: messageRow
                    required index
                    required kind
                    required messageKey
                    required property string role
                    required property string hide
                    required property var msgState
                    required property var errMsg
                    required property QtObject document
                    required property string part
                    required property int blockLimit
                    required property int pieceLimit

                    readonly property var entry: page.buildMessageItem({ role: role, hide: hide, msgState: msgState,
                                                                         errMsg: errMsg })
                    feedModel: feed
                    view: bubble
                    onLastRowResized: page.followGrowingEnd()

                    MessageBubble {
                        id: bubble
                        width: messageRow.width
                        height: implicitHeight
                        isAssistant: messageRow.entry.isAssistant
                        // A pooled row that showed a whole message lets go of it once the message is shown a row per
                        // block; the first row of such a message shows blocks that no longer change, and keeps them.
                        document: messageRow.detached && messageRow.blockLimit < 0 ? null : messageRow.document
                        part: messageRow.part
                        blockLimit: messageRow.blockLimit
                        pieceLimit: messageRow.pieceLimit
                        msgState: messageRow.entry.msgState
                        errMsg: messageRow.entry.errMsg
                        screenWidth: Window.width
                        fullText: function() { return feed.messageText(messageRow.messageKey) }
                        listSelection: feedSelection
                        messageKey: messageRow.messageKey
                    }
                }
            }

            // A block of a long message: a text block (made whenever a streamed answer gains one: as light as it can
            // be), or a table, a piece of a code block, pictures or a rule.
            DelegateChoice {
                roleValue: "text"
                delegate: textPartRow
            }
            DelegateChoice {
                roleValue: "table"
                delegate: partRow
            }
            DelegateChoice {
                roleValue: "code"
                delegate: partRow
            }
            DelegateChoice {
                roleValue: "image"
                delegate: partRow
            }
            DelegateChoice {
                roleValue: "rule"
                delegate: partRow
            }
        }

        Component {
            id: textPartRow
            FeedRow {
                id: textRow
                required index
                required kind
                required messageKey
                required property bool isAssistant
                required property string part
                required property QtObject document
                required property int block
                required property string blockKind
                required property int level
                required property bool lastBlock
                feedModel: feed
                view: textPart
                onLastRowResized: page.followGrowingEnd()

                MessageTextPart {
                    id: textPart
                    width: textRow.width
                    height: implicitHeight
                    isAssistant: textRow.isAssistant
                    part: textRow.part
                    document: textRow.document
                    block: textRow.block
                    blockKind: textRow.blockKind
                    level: textRow.level
                    lastBlock: textRow.lastBlock
                    screenWidth: Window.width
                    listSelection: feedSelection
                    messageKey: textRow.messageKey
                }
            }
        }

        Component {
            id: partRow
            FeedRow {
                id: row
                required index
                required kind
                required messageKey
                required property bool isAssistant
                required property string part
                required property QtObject document
                required property int block
                required property int pieceFrom
                required property int pieceLimit
                required property string codePart
                required property string blockKind
                required property int level
                required property string language
                required property var images
                required property bool lastBlock
                feedModel: feed
                view: messagePart
                onLastRowResized: page.followGrowingEnd()

                MessagePart {
                    id: messagePart
                    width: row.width
                    height: implicitHeight
                    isAssistant: row.isAssistant
                    part: row.part
                    document: row.document
                    block: row.block
                    blockKind: row.blockKind
                    level: row.level
                    language: row.language
                    images: row.images
                    lastBlock: row.lastBlock
                    codePart: row.codePart
                    pieceFrom: row.pieceFrom
                    pieceLimit: row.pieceLimit
                    screenWidth: Window.width
                    listSelection: feedSelection
                    messageKey: row.messageKey
                }
            }
        }
    }

    // Over the message list: selecting text with the mouse across blocks, rows and messages (the list scrolls while
    // a selection is dragged past its edges), clicks on links, double clicks (a word of an answer; on the user's own
    // bubble its text goes to the input) and the context menu. Presses on what handles them itself (buttons,
    // pictures' tap areas, the scroll bar) go through. The wheel scrolls the list.
    MouseArea {
        id: selector
        objectName: "chatMessageSelector"
        anchors.fill: messageList
        acceptedButtons: Qt.LeftButton | Qt.RightButton

        property bool dragging: false
        property point pressPoint: Qt.point(0, 0)
        property point lastPoint: Qt.point(0, 0)
        property var pressLink: null
        // Pixels per tick while a selection is dragged past the top or bottom edge.
        property real edgeSpeed: 0

        function extendAt(x, y) {
            const place = page.placeAt(x, y)
            if (place)
                feedSelection.extendTo(place.key, place.block, place.piece, place.offset)
        }

        onPressed: (mouse) => {
            if (page.pressBelongsBelow(mouse.x, mouse.y)) {
                mouse.accepted = false
                return
            }
            if (inputBox.inputFocused)
                inputBox.releaseFocus()
            messageList.focusByPress = true
            messageList.forceActiveFocus()
            const place = page.placeAt(mouse.x, mouse.y)
            const row = page.rowAt(mouse.y)
            if (row && row.kind === "message")
                page.lastPressedKey = row.messageKey
            if (mouse.button === Qt.RightButton) {
                listMenu.messageKey = row && row.kind === "message" ? row.messageKey : -1
                listMenu.canCopy = feedSelection.text().length > 0
                listMenu.popup(selector, mouse.x, mouse.y)
                return
            }
            dragging = false
            pressPoint = Qt.point(mouse.x, mouse.y)
            lastPoint = pressPoint
            pressLink = place && place.link.length > 0 ? place : null
            if (!place)
                feedSelection.clear()
            else if ((mouse.modifiers & Qt.ShiftModifier) && feedSelection.active)
                feedSelection.extendTo(place.key, place.block, place.piece, place.offset)
            else
                feedSelection.start(place.key, place.block, place.piece, place.offset)
        }
        onPositionChanged: (mouse) => {
            if (!(mouse.buttons & Qt.LeftButton))
                return
            lastPoint = Qt.point(mouse.x, mouse.y)
            if (!dragging && Math.abs(mouse.x - pressPoint.x) + Math.abs(mouse.y - pressPoint.y)
                    < Qt.styleHints.startDragDistance)
                return
            dragging = true
            pressLink = null
            extendAt(mouse.x, mouse.y)
            const edge = 24
            edgeSpeed = mouse.y < edge ? -(edge - mouse.y) : mouse.y > height - edge ? mouse.y - height + edge : 0
        }
        onReleased: (mouse) => {
            if (pressLink && !dragging)
                pressLink.text.tapLink(pressLink.link)
            else if (dragging)
                feedSelection.offerToPrimary()
            pressLink = null
            dragging = false
            edgeSpeed = 0
        }
        onCanceled: {
            dragging = false
            edgeSpeed = 0
        }
        onDoubleClicked: (mouse) => {
            if (mouse.button !== Qt.LeftButton)
                return
            const row = page.rowAt(mouse.y)
            if (!row || row.kind !== "message" || !row.view)
                return
            const view = row.view
            const p = view.mapFromItem(selector, mouse.x, mouse.y)
            if (!view.isAssistant && view.bubbleContains(p.x, p.y)) {
                feedSelection.clear()
                page.appendTappedText(false, feed.messageText(row.messageKey))
                return
            }
            const place = page.placeAt(mouse.x, mouse.y)
            if (place)
                page.selectWordAt(place)
        }

        Timer {
            interval: 16
            repeat: true
            running: selector.dragging && selector.edgeSpeed !== 0
            onTriggered: {
                page.scrollListBy(selector.edgeSpeed)
                selector.extendAt(selector.lastPoint.x, selector.lastPoint.y)
            }
        }
    }

    Rectangle {
        objectName: "chatMessageListFocus"
        anchors.fill: messageList
        visible: messageList.visualFocus
        color: "transparent"
        border.width: 2
        border.color: Theme.focusRing
    }

    Menu {
        id: listMenu
        objectName: "chatMessageMenu"
        property double messageKey: -1
        property bool canCopy: false

        MenuItem {
            objectName: "chatMessageMenuCopy"
            text: AppServices.tr("Copy")
            enabled: listMenu.canCopy
            onTriggered: feedSelection.copy()
        }
        MenuItem {
            objectName: "chatMessageMenuSelectAll"
            text: AppServices.tr("Select All")
            enabled: listMenu.messageKey >= 0 || feedSelection.active
            onTriggered: page.selectWholeMessage(listMenu.messageKey)
        }
        onClosed: {
            messageList.focusByPress = true
            messageList.forceActiveFocus()
        }
    }

    ChatInputBox {
        id: inputBox
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: implicitHeight
        aiController: page.aiController
        windowController: page.windowController
        onSent: page.handleSend()
        onInputTapped: page.scrollToBottomIfNear()
    }
}
