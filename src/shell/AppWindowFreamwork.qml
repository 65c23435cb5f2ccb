import QtQuick
import QtQuick.Controls
import Talvora.Common

// The window frame: a plain page that lays out the chat list, the current chat window and the config panel for the
// platform and the window's shape.
//   - Android and iOS: the chat list alone (chat windows are pushed as pages).
//   - otherwise, not wider than high: the current chat window alone.
//   - otherwise: a row of the chat list (at most 250 wide), the current chat window (the remaining width) and the
//     config panel place (as wide as the panel wants).
//
// What it reads of `windowController` (the WindowController, each with a NOTIFY signal): `chatWindowList` (a list of
// windows), `currentIndex` (int, -1 when none) and `panelOpen` (bool). Without a controller there is no window.
// The places are drawn by the components below; each created view gets the properties it declares of
// `windowController`, `chatWindow` (the window it shows) and `windowIndex`.
Page {
    id: frame
    objectName: "appWindowFreamwork"

    // The WindowController; null until the chat screens provide one.
    property QtObject windowController: null
    // The views below are each a Component, or the address of a QML file that is compiled the first time the view
    // is made (screens that never show it never compile it).
    // The chat list view.
    property var chatListComponent: null
    // The view of one chat window.
    property var chatWindowComponent: null
    // The config panel of one chat window (also given `chatWindowView`, the view of the current window).
    property var configPanelComponent: null
    // Compact layouts: the configuration editor page pushed for a window.
    property var editConfigPageComponent: null
    // The components made from addresses, by address.
    property var madeComponents: ({})

    readonly property bool phone: AppServices.phone
    // "phone", "window" (the current chat window alone) or "columns".
    readonly property string layout: phone ? "phone" : (width <= height ? "window" : "columns")

    readonly property var chatWindows: windowController && windowController.chatWindowList
                                       ? windowController.chatWindowList : []
    readonly property int windowCount: chatWindows.length !== undefined ? chatWindows.length
                                     : (chatWindows.count !== undefined ? chatWindows.count : 0)
    readonly property int currentIndex: windowController ? windowController.currentIndex : -1
    readonly property bool hasWindow: currentIndex >= 0 && currentIndex < windowCount
    readonly property var currentWindow: hasWindow ? windowAt(currentIndex) : null
    readonly property bool panelOpen: windowController ? windowController.panelOpen === true : false
    // Compact layouts have no side panel: their config button pushes the editor page instead.
    readonly property bool showPanel: panelOpen && hasWindow && !AppServices.isCompactLayout()
    // A page pushed above the frame covers it whole: what lies under it is not drawn meanwhile.
    readonly property bool covered: pages.pageCount > 0

    function windowAt(index) {
        const list = chatWindows
        if (list.length !== undefined)
            return list[index]
        return list.get ? list.get(index) : null
    }

    // The component of a view: `source` itself, or the component of the file at that address.
    function componentOf(source) {
        if (typeof source !== "string")
            return source
        if (!madeComponents[source])
            madeComponents[source] = Qt.createComponent(source)
        return madeComponents[source]
    }

    // Creates a view of `component` (see componentOf) in `place` and gives it the frame properties it declares.
    function createView(component, place) {
        if (!component)
            return null
        const view = componentOf(component).createObject(place)
        if (!view)
            return null
        const properties = {
            "windowController": frame.windowController,
            "chatWindow": frame.currentWindow,
            "windowIndex": frame.currentIndex
        }
        for (const name in properties) {
            if (name in view)
                view[name] = properties[name]
        }
        view.anchors.fill = place
        return view
    }

    // Takes a view out of the scene at once; it is deleted later.
    function dropView(view) {
        if (!view)
            return
        view.visible = false
        view.parent = null
        view.destroy()
    }

    function log(event) {
        AppServices.log("_AppWindowFreamworkState: " + event + " (layout: " + layout + ", windows: " + windowCount
                        + ", current: " + currentIndex + ", panelOpen: " + panelOpen + ")")
    }

    // The keyboard goes to the chat window that was opened, switched to or created: a view that takes the focus
    // hands it to the item inside it that asks for it (the chat window's input field).
    function focusView(view) {
        if (view && view.visible && view.enabled)
            view.forceActiveFocus()
    }

    // Whether the keyboard is in `view` (the item that has it is `view` or lies inside it).
    function holdsFocus(view) {
        for (let item = frame.Window.activeFocusItem; item; item = item.parent) {
            if (item === view)
                return true
        }
        return false
    }

    // Escape: what lies above a page (a dialog, a preview, a menu) closes itself first, and an item that has
    // something of its own to close (the input's translation row, the emoji chooser) accepts the key; an Escape that
    // reaches the frame takes the top page off the stack of pushed pages, or else closes the config side panel.
    Keys.onEscapePressed: (event) => {
        if (pages.pageCount > 0)
            pages.popTop()
        else if (frame.showPanel)
            frame.windowController.panelOpen = false
        else
            event.accepted = false
    }

    onLayoutChanged: log("dependencies changed")
    Component.onCompleted: log("created")
    Component.onDestruction: log("deactivated")

    background: Rectangle {
        color: Theme.page
    }

    // The chat list: alone on phones, the first column on a wide desktop window.
    Item {
        id: chatListPlace
        objectName: "chatListPlace"
        enabled: pages.pageCount === 0
        visible: frame.layout !== "window" && !frame.covered
        x: 0
        y: 0
        width: frame.layout === "phone" ? frame.width : Math.min(250, frame.width)
        height: frame.height

        property Item view: null
        Component.onCompleted: view = frame.createView(frame.chatListComponent, chatListPlace)

        Rectangle {
            anchors.fill: parent
            visible: chatListPlace.view === null
            color: Theme.card
        }

        Rectangle {
            z: 1
            anchors.right: parent.right
            width: 1
            height: parent.height
            visible: frame.layout === "columns"
            color: Theme.divider
        }
    }

    // The current chat window, or "No Chat Window." without one.
    Item {
        id: chatWindowPlace
        objectName: "chatWindowPlace"
        enabled: pages.pageCount === 0
        visible: frame.layout !== "phone" && !frame.covered
        x: frame.layout === "columns" ? chatListPlace.width : 0
        y: 0
        width: frame.layout === "columns" ? Math.max(0, frame.width - chatListPlace.width - configPanelPlace.width)
                                          : frame.width
        height: frame.height
        clip: true

        property Item view: null
        property var shownWindow: undefined
        // The current window is shown by a page pushed above the frame (compact layouts): the place makes no second
        // view of it underneath, where nobody sees it, until that page goes.
        readonly property bool coveredByPage: pages.shows(frame.currentWindow)
        readonly property bool wantsView: frame.hasWindow && !coveredByPage

        // A view of its own for each window shown; a change of the list that keeps the window keeps its view.
        // Changes made together (the list and the index) lead to one rebuild.
        function rebuild() {
            if (shownWindow === frame.currentWindow && (view !== null) === wantsView)
                return
            frame.dropView(view)
            view = null
            shownWindow = frame.currentWindow
            if (wantsView) {
                view = frame.createView(frame.chatWindowComponent, chatWindowPlace)
                frame.focusView(view)
            }
            MemoryRelease.screensChanged()
        }

        Connections {
            target: frame
            function onCurrentWindowChanged() { Qt.callLater(chatWindowPlace.rebuild) }
            function onHasWindowChanged() { Qt.callLater(chatWindowPlace.rebuild) }
        }
        onWantsViewChanged: Qt.callLater(chatWindowPlace.rebuild)
        Component.onCompleted: rebuild()

        Label {
            id: noChatWindowText
            objectName: "noChatWindowText"
            anchors.centerIn: parent
            visible: !frame.hasWindow
            text: AppServices.tr("No Chat Window.")
            color: Theme.textSecondary
            font.pixelSize: 16
        }

        Icon {
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottom: noChatWindowText.top
            anchors.bottomMargin: 12
            visible: noChatWindowText.visible
            code: 0xEF44
            size: 56
            color: "#C9CEDC"
        }
    }

    // The config panel of the current window while the panel is open; made afresh (on its first tab) whenever the
    // window list or the current index changes.
    Item {
        id: configPanelPlace
        objectName: "configPanelPlace"
        enabled: pages.pageCount === 0
        visible: frame.layout === "columns" && !frame.covered
        x: frame.width - width
        y: 0
        width: view ? Math.max(0, view.implicitWidth) : 0
        height: frame.height

        property Item view: null

        function rebuild() {
            // The keyboard was in the panel that goes: it returns to the chat window.
            const hadFocus = frame.holdsFocus(view)
            frame.dropView(view)
            view = null
            if (hadFocus && !frame.showPanel)
                frame.focusView(chatWindowPlace.view)
            if (frame.showPanel)
                view = frame.createView(frame.configPanelComponent, configPanelPlace)
            if (view && "chatWindowView" in view)
                view.chatWindowView = Qt.binding(() => chatWindowPlace.view)
        }

        Connections {
            target: frame
            function onShowPanelChanged() { Qt.callLater(configPanelPlace.rebuild) }
            function onChatWindowsChanged() { Qt.callLater(configPanelPlace.rebuild) }
            function onCurrentIndexChanged() { Qt.callLater(configPanelPlace.rebuild) }
        }
        Component.onCompleted: rebuild()
    }

    // Pushes a full page above the frame (every layout), e.g. the discover page; the page pops itself.
    function pushPage(component, properties) {
        pages.push(componentOf(component), properties || {}, StackView.Immediate)
        log("pushed a page")
    }

    // Compact layouts: a selected chat window, and the configuration editor of a window, are pushed as pages of
    // their own, above the frame; their headers' back and close buttons pop them. A pushed window that is closed
    // meanwhile takes its pages with it. The stack's first item is an
    // empty stand-in for the frame itself (a StackView never pops its last item). Other pages (pushPage) stay until
    // they pop themselves or Escape takes them off.
    StackView {
        id: pages
        objectName: "framePages"
        anchors.fill: parent
        z: 10
        // The pages pushed above the frame.
        readonly property int pageCount: Math.max(0, depth - 1)
        visible: pageCount > 0
        enabled: pageCount > 0
        initialItem: Item {}

        function pushWindow(index) {
            const window = frame.windowAt(index)
            if (!window || !frame.chatWindowComponent)
                return
            if (currentItem && currentItem.chatWindow === window)
                return
            push(frame.componentOf(frame.chatWindowComponent), {
                "windowController": frame.windowController,
                "chatWindow": window,
                "windowIndex": index
            }, StackView.Immediate)
            frame.log("pushed chat window " + index)
        }

        function popTop() {
            if (pageCount > 0)
                pop(StackView.Immediate)
        }

        // The keyboard goes to the page on top, or, when the last page went, to the chat window it uncovers.
        function focusTop() {
            frame.focusView(pageCount > 0 ? currentItem : chatWindowPlace.view)
        }
        onDepthChanged: {
            Qt.callLater(focusTop)
            MemoryRelease.screensChanged()
        }

        function pushEditConfigPage(index) {
            const window = frame.windowAt(index)
            if (!window || !frame.editConfigPageComponent)
                return
            push(frame.componentOf(frame.editConfigPageComponent), {
                "windowController": frame.windowController,
                "chatWindow": window,
                "aiController": window.aiController
            }, StackView.Immediate)
            frame.log("pushed config editor for window " + index)
        }

        // Whether a pushed page shows this chat window.
        function shows(window) {
            if (!window)
                return false
            for (let i = 1; i < depth; ++i) {
                const page = get(i, StackView.DontLoad)
                if (page && page.chatWindow === window)
                    return true
            }
            return false
        }

        function isOpen(window) {
            if (!window)
                return false
            for (let j = 0; j < frame.windowCount; ++j) {
                if (frame.windowAt(j) === window)
                    return true
            }
            return false
        }

        function dropClosed() {
            for (let i = depth - 1; i >= 1; --i) {
                const page = get(i, StackView.DontLoad)
                if (page && page.chatWindow !== undefined && !isOpen(page.chatWindow)) {
                    pop(get(i - 1), StackView.Immediate)
                    return
                }
            }
        }
    }

    Connections {
        target: frame.windowController
        ignoreUnknownSignals: true
        function onPushChatWindow(index) { pages.pushWindow(index) }
        function onPushEditConfigPage(index) { pages.pushEditConfigPage(index) }
    }

    Connections {
        target: frame
        function onChatWindowsChanged() { Qt.callLater(pages.dropClosed) }
        function onWindowCountChanged() { Qt.callLater(pages.dropClosed) }
    }
}
