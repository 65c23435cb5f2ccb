import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Talvora.Common
import Talvora.Chat

// The input area at the bottom of a chat window, from top to bottom: the toolbar ("Cancel", "New Chat", "Panel" when
// the configuration has skills, "Translate"), the input card with the text field and the send button, the
// translation row while it is on, the skills slot while the window controller's editorOpen is set, and a spacer as
// tall as the on-screen keyboard.
//
// The box keeps the controller's `input` equal to the field's text, sends through the controller's send(), locks
// further sends for 1 second after each one, and inserts line breaks on Shift+Enter.
Item {
    id: box
    objectName: "chatInputBox"

    // The window's AI controller (chat-completion or drawing) and the window controller.
    property QtObject aiController: null
    property QtObject windowController: null
    // What the skills slot shows for the current chat window: the QML file of a view with a `chatWindow` property
    // (and an `inputBox` one, given this box); the skills panel unless another is given. It is compiled when the slot
    // first shows it, as the translation row is: an input box that shows neither does without them.
    property url skillsPanelSource: "SkillsPanel.qml"

    readonly property string text: field.text
    readonly property bool inputFocused: field.activeFocus

    // A send happened less than 1 second ago: the spinner stands in for the send button, sends are ignored.
    property bool isSending: false
    // The translation row is shown.
    property bool showTranslation: false
    readonly property real panelHeight: support.panelHeight
    readonly property bool compact: AppServices.isCompactLayout()
    // Height of the on-screen keyboard at the bottom of the view (none on desktop layouts).
    readonly property real keyboardInset: compact && Qt.inputMethod.visible ? Qt.inputMethod.keyboardRectangle.height : 0

    // After the window's send (the window follows the new answer) and after a tap on the field or "Panel".
    signal sent()
    signal inputTapped()

    // The field has no selection: its text was set by the program and the user has not placed the cursor since.
    property bool _noSelection: false
    // Set while the program changes the field's text (not a keystroke).
    property bool _settingText: false

    // --- The field ---------------------------------------------------------------------------------------------

    // Replaces the field's whole text, leaving it without a selection.
    function setInputText(text) {
        _settingText = true
        field.text = text
        field.cursorPosition = field.length
        _settingText = false
        _noSelection = true
    }
    function focusInput() {
        field.forceActiveFocus()
    }
    function releaseFocus() {
        field.focus = false
    }

    // The base end of the selection (where it was started from), the cursor when nothing is selected, -1 when the
    // field has no selection at all.
    function selectionBase() {
        if (_noSelection)
            return -1
        if (field.selectionStart === field.selectionEnd)
            return field.cursorPosition
        return field.cursorPosition === field.selectionStart ? field.selectionEnd : field.selectionStart
    }

    // Puts `text` in at the base end of the selection (selected text stays, no selection: at the end), the cursor
    // right after it; the controller's input follows.
    function insertText(text) {
        const inserted = support.insertAt(field.text, selectionBase(), text)
        setInputText(inserted.text)
        field.cursorPosition = inserted.cursor
        _noSelection = false
        if (aiController)
            aiController.input = inserted.text
    }

    // Shift+Enter: a line break at the base end of the selection (selected text stays), the cursor right after it.
    function handleShiftEnter() {
        insertText("\n")
    }

    // A tap on the field (or anywhere else on its card but the send button): the skills panel makes way.
    function inputTap() {
        if (windowController)
            windowController.editorOpen = false
        AppServices.log("input onTap")
        inputTapped()
    }

    // The one way the box sends.
    function submitInput() {
        if (isSending || field.text.length === 0)
            return
        isSending = true
        AppServices.log("send")
        if (aiController)
            aiController.send()
        setInputText("")
        _noSelection = false
        if (aiController)
            aiController.input = ""
        sent()
        sendLock.start(1000)
    }

    // The field submits (Enter on desktop layouts); the focus stays in the field.
    function onInputSubmitted(text) {
        if (compact)
            return
        focusInput()
        submitInput()
    }

    // --- Toolbar actions ---------------------------------------------------------------------------------------

    function cancelGeneration() {
        support.cancelGeneration()
    }

    // "New Chat": the conversation goes into the history (an empty one too) and a new one begins.
    function archiveConversation() {
        if (aiController)
            aiController.archiveConversation()
    }

    function toggleSkillsPanel() {
        if (windowController && windowController.editorOpen)
            focusInput()
        else
            releaseFocus()
        inputTapped()
        panelDelay.start(200)
    }

    function translateInput() {
        support.sendTranslation(field.text)
        showTranslation = !showTranslation
    }

    function replaceInputWithTranslation(text) {
        setInputText(text)
        if (aiController)
            aiController.input = text
        focusInput()
    }

    // --- The view's metrics ------------------------------------------------------------------------------------

    // The keyboard opened or closed or the window changed size: the skills slot grows to the keyboard's height.
    function viewMetricsChanged() {
        AppServices.log("ChatInputBox didChangeMetrics")
        support.viewMetricsChanged(keyboardInset)
        AppServices.log("panelHeight:" + support.panelHeight)
    }

    ChatInputSupport {
        id: support
        objectName: "chatInputSupport"
        aiController: box.aiController
    }

    OneShotTimers {
        id: sendLock
        onFired: box.isSending = false
    }
    OneShotTimers {
        id: panelDelay
        onFired: {
            if (box.windowController)
                box.windowController.togglePanel("Editor")
        }
    }

    Connections {
        target: Qt.inputMethod
        function onKeyboardRectangleChanged() { box.viewMetricsChanged() }
        function onVisibleChanged() { box.viewMetricsChanged() }
    }
    Connections {
        target: box.Window.window
        ignoreUnknownSignals: true
        function onWidthChanged() { box.viewMetricsChanged() }
        function onHeightChanged() { box.viewMetricsChanged() }
    }

    // Escape closes the translation row; otherwise it goes on to the window (which may close a page).
    Keys.onEscapePressed: (event) => {
        if (box.showTranslation)
            box.showTranslation = false
        else
            event.accepted = false
    }

    Component.onCompleted: {
        // The skills panel of a compact layout is closed whenever an input box starts.
        if (windowController)
            windowController.editorOpen = false
        viewMetricsChanged()
        showControllerInput()
    }
    // A box made again for a chat (or shown for another one) shows what the chat's input holds, so the field and
    // what "Send" sends never differ.
    onAiControllerChanged: showControllerInput()
    function showControllerInput() {
        if (aiController && aiController.input !== field.text)
            setInputText(aiController.input)
    }

    component Spinner: Item {
        id: spinner
        property real stroke: 2
        property color color: Theme.brandStart
        Canvas {
            anchors.fill: parent
            onPaint: {
                const ctx = getContext("2d")
                ctx.reset()
                ctx.lineWidth = spinner.stroke
                ctx.strokeStyle = spinner.color
                ctx.lineCap = "round"
                ctx.beginPath()
                const r = (Math.min(width, height) - spinner.stroke) / 2
                ctx.arc(width / 2, height / 2, r, 0, Math.PI * 1.5)
                ctx.stroke()
            }
        }
        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 900
            loops: Animation.Infinite
            running: spinner.visible
        }
    }

    // The column's margins: 8 above the toolbar, 10 below the last shown part.
    implicitHeight: column.anchors.topMargin + column.implicitHeight + 10

    Rectangle {
        anchors.fill: parent
        color: Theme.page
    }

    // One line of the field's text, to size the field in lines.
    TextEdit {
        id: lineProbe
        visible: false
        text: "X"
        font: field.font
        textFormat: TextEdit.PlainText
    }

    Column {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.topMargin: 8
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 8

        Flow {
            id: toolbar
            objectName: "chatInputToolbar"
            width: parent.width
            spacing: 8

            ToolbarButton {
                objectName: "cancelButton"
                iconCode: 0xF262
                label: AppServices.tr("Cancel")
                onTapped: box.cancelGeneration()
            }
            ToolbarButton {
                objectName: "newChatButton"
                iconCode: 0xEF44
                label: AppServices.tr("New Chat")
                onTapped: box.archiveConversation()
            }
            ToolbarButton {
                objectName: "panelButton"
                visible: support.hasSkills
                iconCode: 0xF24F
                label: AppServices.tr("Panel")
                onTapped: box.toggleSkillsPanel()
            }
            ToolbarButton {
                objectName: "translateButton"
                iconCode: 0xF0250
                label: AppServices.tr("Translate")
                onTapped: box.translateInput()
            }
        }

        Rectangle {
            id: card
            objectName: "inputCard"
            width: parent.width
            height: cardRow.implicitHeight + 12
            radius: 12
            color: "white"

            RowLayout {
                id: cardRow
                anchors.fill: parent
                anchors.leftMargin: 8
                anchors.rightMargin: 6
                anchors.topMargin: 6
                anchors.bottomMargin: 6
                spacing: 4

                ScrollView {
                    id: scroll
                    objectName: "inputScroll"
                    // A window that takes the focus hands it on to the field.
                    focus: true
                    readonly property real lineHeight: lineProbe.contentHeight
                    readonly property real chrome: field.topPadding + field.bottomPadding
                    readonly property real minHeight: (box.compact ? 1 : 3) * lineHeight + chrome
                    readonly property real maxHeight: 5 * lineHeight + chrome
                    Layout.fillWidth: true
                    Layout.preferredHeight: Math.min(Math.max(field.implicitHeight, minHeight), maxHeight)
                    Layout.alignment: Qt.AlignVCenter

                    TextArea {
                        id: field
                        objectName: "chatInputField"
                        focus: true
                        placeholderText: AppServices.tr("Enter any content...")
                        placeholderTextColor: "#9A9DAB"
                        wrapMode: TextEdit.Wrap
                        textFormat: TextEdit.PlainText
                        font.pixelSize: 15
                        color: Theme.textPrimary
                        selectByMouse: true
                        background: null
                        topPadding: 6
                        bottomPadding: 6
                        leftPadding: 4
                        rightPadding: 4

                        onTextChanged: {
                            if (box._settingText)
                                return
                            // A keystroke.
                            box._noSelection = false
                            if (box.aiController)
                                box.aiController.input = text
                            if (box.showTranslation)
                                box.showTranslation = false
                        }
                        onCursorPositionChanged: if (!box._settingText) box._noSelection = false
                        onPressed: {
                            AppServices.log("Mouse clicked")
                            box._noSelection = false
                        }
                        onReleased: box.inputTap()

                        TextEditMenu {}

                        // Tab and Shift+Tab move on to the next and previous control, as in a form.
                        Keys.onTabPressed: field.nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
                        Keys.onBacktabPressed: field.nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)

                        Keys.onPressed: (event) => {
                            if (event.key !== Qt.Key_Return && event.key !== Qt.Key_Enter)
                                return
                            if (event.modifiers & Qt.ShiftModifier) {
                                event.accepted = true
                                box.handleShiftEnter()
                            } else if (!box.compact) {
                                event.accepted = true
                                box.onInputSubmitted(field.text)
                            }
                            // Otherwise the field inserts the line break itself.
                        }
                    }
                }

                Item {
                    id: sendPlace
                    Layout.alignment: Qt.AlignBottom
                    Layout.preferredWidth: 36
                    Layout.preferredHeight: 36

                    SendButton {
                        id: sendButton
                        objectName: "sendButton"
                        anchors.centerIn: parent
                        visible: !box.isSending
                        empty: !box.aiController || box.aiController.input === ""
                        onTapped: box.submitInput()
                    }
                    Spinner {
                        objectName: "sendSpinner"
                        anchors.centerIn: parent
                        width: 20
                        height: 20
                        visible: box.isSending
                    }
                }
            }

            // Reports the start of a press on the card (the field reports its own presses). A tap on the card
            // around the field puts the cursor in the field, at the end, as a tap on the field itself would.
            TapHandler {
                objectName: "inputCardTap"
                gesturePolicy: TapHandler.DragThreshold
                onPressedChanged: if (pressed) AppServices.log("Mouse clicked")
                onTapped: (eventPoint) => {
                    const p = eventPoint.position
                    if (field.contains(field.mapFromItem(card, p)) || sendPlace.contains(sendPlace.mapFromItem(card, p)))
                        return
                    field.forceActiveFocus()
                    field.cursorPosition = field.length
                    box.inputTap()
                }
            }
        }

        Loader {
            id: translation
            objectName: "translationPlace"
            width: parent.width
            active: box.showTranslation
            visible: active
            source: "TranslationResultRow.qml"
            onLoaded: {
                item.controller = Qt.binding(() => support.translationController)
                // However long the answer, the toolbar, the field and the messages keep their room.
                item.maximumHeight = Qt.binding(() => Math.max(60, Math.min(200, Math.round(box.Window.height * 0.2))))
                item.replaceRequested.connect((text) => box.replaceInputWithTranslation(text))
            }
        }

        // The skills panel of the current chat window, in the place of the on-screen keyboard.
        Item {
            id: skillsSlot
            objectName: "skillsSlot"
            readonly property var windowList: box.windowController ? box.windowController.chatWindowList : null
            readonly property var chatWindow: {
                const wc = box.windowController
                if (!wc || !wc.editorOpen || !windowList)
                    return null
                const count = windowList.count !== undefined ? windowList.count : windowList.length
                const index = wc.currentIndex
                if (index < 0 || index >= count)
                    return null
                const window = windowList.get ? windowList.get(index) : windowList[index]
                return window ? window : null
            }
            width: parent.width
            height: visible ? box.panelHeight : 0
            visible: chatWindow !== null

            Loader {
                objectName: "skillsPanelPlace"
                anchors.fill: parent
                active: skillsSlot.visible && box.skillsPanelSource.toString() !== ""
                source: box.skillsPanelSource
                onLoaded: {
                    item.chatWindow = Qt.binding(() => skillsSlot.chatWindow)
                    if ("inputBox" in item)
                        item.inputBox = box
                }
            }
        }

        // As tall as the on-screen keyboard.
        Item {
            objectName: "keyboardSpacer"
            width: parent.width
            height: box.keyboardInset
        }
    }
}
