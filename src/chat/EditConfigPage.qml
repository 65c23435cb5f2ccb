import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Talvora.Common
import Talvora.Account
import Talvora.Chat

// The editor of one chat window's configuration: its emoji, title, description, prompt and history message count,
// with "Cancel" (back to the configuration's values, the emoji aside) and "Save". A drawing window edits only the
// emoji, title and description; a chat-completion window whose configuration hides its first prompt has no prompt
// row. The emoji field opens the emoji chooser, which slides up over the page.
//
// Shown in the desktop side panel and, on compact layouts, pushed as a page of its own with a header whose close
// icon goes back. The edits are kept (ConfigDrafts) until they are saved or reset, while the page is rebuilt or
// pushed anew; showing another chat's configuration loads that configuration.
Item {
    id: page
    objectName: "editConfigPage"

    // The window's AI controller (a chat-completion or drawing controller).
    property QtObject aiController: null
    // Given by the window frame when the page is pushed: the window whose configuration it shows.
    property QtObject chatWindow: null
    property QtObject windowController: null

    // Pushed as a page of its own (compact layouts): the page shows its header with the close icon.
    readonly property bool pushed: StackView.view !== null
    readonly property alias editor: editor
    readonly property alias chooserPanel: chooserPanel
    // Set while the fields are filled by the program (not typed).
    property bool _loading: false
    // The fields and the buttons stand in a column of at most this width, in the middle of a wider page.
    readonly property real formWidth: Math.min(width, 760)

    clip: true

    // --- Fields ----------------------------------------------------------------------------------------------

    function fieldOf(key) {
        switch (key) {
        case "emojiIcon": return emojiField
        case "defaultTitle": return titleField
        case "describe": return describeField
        case "prompt": return promptField
        case "defaultSendMessageCount": return countField
        }
        return null
    }

    // Whether the row of a field shows for this window.
    function rowShown(key) {
        if (key === "prompt")
            return editor.promptShown
        if (key === "defaultSendMessageCount")
            return editor.chatCompletion
        return true
    }

    function fieldTexts() {
        return {
            "emojiIcon": emojiField.text,
            "defaultTitle": titleField.text,
            "describe": describeField.text,
            "prompt": promptField.text,
            "defaultSendMessageCount": countField.text
        }
    }

    // The field shows the text from its start, nothing selected.
    function setField(key, text) {
        const field = fieldOf(key)
        _loading = true
        field.text = text
        field.cursorPosition = 0
        field.deselect()
        _loading = false
    }

    // The shown rows from the configuration (`keys`: which), the others left as they are.
    function loadFields(keys) {
        for (const key of keys) {
            if (rowShown(key))
                setField(key, editor.fieldValue(key))
        }
    }

    // The configuration's values, then the unsaved edits of this configuration over them.
    function loadAll() {
        if (editor.configKey === "")
            return
        loadFields(editor.fieldKeys)
        const draft = ConfigDrafts.draftFor(editor.configKey)
        for (const key in draft) {
            if (rowShown(key))
                setField(key, draft[key])
        }
    }

    function keepDraft() {
        if (!_loading && editor.configKey !== "")
            ConfigDrafts.keep(editor.configKey, fieldTexts())
    }

    // "Cancel": the title, description, prompt and count go back to the configuration's values; the emoji stays.
    function resetFields() {
        loadFields(["defaultTitle", "describe", "prompt", "defaultSendMessageCount"])
        ConfigDrafts.drop(editor.configKey)
        keepDraft()
    }

    // "Save": a count that is not an integer changes nothing (the fields keep what was typed); otherwise the
    // configuration takes the fields and the fields show what was stored.
    function saveConfig() {
        if (!editor.save(fieldTexts()))
            return false
        ConfigDrafts.drop(editor.configKey)
        loadFields(editor.fieldKeys)
        return true
    }

    // --- The emoji chooser -----------------------------------------------------------------------------------

    // The chooser takes the keyboard while it is shown; the emoji field gets it back when it goes. `byKeyboard`:
    // opened with a key (the chooser then shows which cell the keyboard is on).
    function openEmojiChooser(byKeyboard) {
        chooserPanel.showPanel()
        _chooserWantsKeyboard = true
        _chooserByKeyboard = byKeyboard === true
        focusChooser()
    }

    // The chooser can take the keyboard once it is made and on its way in.
    property bool _chooserWantsKeyboard: false
    property bool _chooserByKeyboard: false
    function focusChooser() {
        if (!_chooserWantsKeyboard || !chooserFocus.visible || !chooserPlace.item)
            return
        _chooserWantsKeyboard = false
        chooserPlace.item.focusGrid(_chooserByKeyboard)
    }

    function closeEmojiChooser() {
        _chooserWantsKeyboard = false
        const hadFocus = chooserFocus.activeFocus
        chooserPanel.hidePanel()
        if (hadFocus)
            emojiField.forceActiveFocus()
    }

    function selectEmoji(emoji) {
        setField("emojiIcon", emoji)
        keepDraft()
        AppServices.log("onSelect emoji click emoji:" + emoji)
        closeEmojiChooser()
    }

    function close() {
        if (pushed)
            StackView.view.pop(StackView.Immediate)
    }

    ConfigEditor {
        id: editor
        objectName: "configEditor"
        aiController: page.aiController
        // Another configuration shown in this page: its values (and its own unsaved edits).
        onConfigKeyChanged: if (page._ready) page.loadAll()
    }

    property bool _ready: false
    Component.onCompleted: {
        AppServices.log("_EditConfigPageState: dependencies changed")
        loadAll()
        _ready = true
    }
    onAiControllerChanged: AppServices.log("_EditConfigPageState: updated by its parent")
    Component.onDestruction: AppServices.log("_EditConfigPageState: deactivated")

    // Escape closes the emoji chooser first; otherwise it goes on to the frame (which takes a pushed page off).
    Keys.onEscapePressed: (event) => {
        if (chooserPanel.isOpen)
            closeEmojiChooser()
        else
            event.accepted = false
    }

    FontMetrics {
        id: fieldMetrics
        font.pixelSize: 15
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.page
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Compact layouts: the page's own header.
        AppTopBar {
            objectName: "editConfigHeader"
            visible: page.pushed
            Layout.fillWidth: true
            Layout.preferredHeight: implicitHeight

            RowLayout {
                width: parent ? parent.width : 0
                height: 44

                Text {
                    Layout.leftMargin: 16
                    text: AppServices.tr("Config")
                    font.pixelSize: 18
                    font.bold: true
                    color: Theme.textPrimary
                }
                Item { Layout.fillWidth: true }
                ToolButton {
                    objectName: "editConfigCloseButton"
                    Layout.rightMargin: 6
                    Layout.preferredWidth: 44
                    Layout.preferredHeight: 44
                    contentItem: Icon { code: 0xF647; size: 22; color: Theme.textSecondary }
                    onClicked: page.close()
                }
            }
        }

        ScrollView {
            id: fieldsView
            objectName: "editConfigFields"
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            clip: true

            Column {
                id: fields
                x: Math.round((fieldsView.availableWidth - page.formWidth) / 2) + 12
                width: page.formWidth - 24
                topPadding: 12
                bottomPadding: 16
                spacing: 14

                LabeledFieldRow {
                    objectName: "emojiIconRow"
                    width: parent.width
                    label: "emojiIcon"

                    TextField {
                        id: emojiField
                        objectName: "emojiIconField"
                        readOnly: true
                        cursorVisible: false
                        activeFocusOnPress: false
                        placeholderText: AppServices.tr("Enter emoji...")
                        placeholderTextColor: "#A0A4B2"
                        font.pixelSize: 24
                        font.family: text.length > 0 ? Theme.emojiFamily : fieldMetrics.font.family
                        background: null
                        padding: 12
                        inputMethodHints: Qt.ImhNoPredictiveText
                        EnterKey.type: Qt.EnterKeyDone
                        onTextChanged: page.keepDraft()
                        Keys.onReturnPressed: page.openEmojiChooser(true)
                        Keys.onEnterPressed: page.openEmojiChooser(true)
                        Keys.onSpacePressed: page.openEmojiChooser(true)

                        TapHandler {
                            onTapped: page.openEmojiChooser()
                        }
                        HoverHandler {
                            cursorShape: Qt.PointingHandCursor
                        }
                        TextEditMenu {}
                        // The field shows no cursor: the outline shows that it has the keyboard.
                        FocusRing {
                            outset: -2
                            cornerRadius: 8
                        }
                    }
                }

                LabeledFieldRow {
                    objectName: "defaultTitleRow"
                    width: parent.width
                    label: "defaultTitle"

                    TextField {
                        id: titleField
                        objectName: "defaultTitleField"
                        placeholderText: AppServices.tr("Enter title...")
                        placeholderTextColor: "#A0A4B2"
                        font.pixelSize: 15
                        background: null
                        padding: 12
                        selectByMouse: true
                        EnterKey.type: Qt.EnterKeyDone
                        onTextChanged: page.keepDraft()

                        TextEditMenu {}
                    }
                }

                LabeledFieldRow {
                    objectName: "describeRow"
                    width: parent.width
                    label: "describe"

                    MultiLineField {
                        id: describeField
                        objectName: "describeField"
                        placeholderText: AppServices.tr("Enter description...")
                    }
                }

                LabeledFieldRow {
                    objectName: "promptRow"
                    width: parent.width
                    visible: editor.promptShown
                    label: "prompt"

                    MultiLineField {
                        id: promptField
                        objectName: "promptField"
                        placeholderText: AppServices.tr("Enter prompt...")
                    }
                }

                LabeledFieldRow {
                    objectName: "defaultSendMessageCountRow"
                    width: parent.width
                    visible: editor.chatCompletion
                    label: "defaultSendMessageCount"

                    TextField {
                        id: countField
                        objectName: "defaultSendMessageCountField"
                        placeholderText: AppServices.tr("Enter History Message Count...")
                        placeholderTextColor: "#A0A4B2"
                        font.pixelSize: 15
                        background: null
                        padding: 12
                        selectByMouse: true
                        inputMethodHints: Qt.ImhDigitsOnly
                        EnterKey.type: Qt.EnterKeyDone
                        onTextChanged: page.keepDraft()

                        TextEditMenu {}
                    }
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: Theme.divider
        }

        // The button bar: "Cancel" and "Save" of equal width, with gaps before, between and after them.
        RowLayout {
            objectName: "editConfigButtons"
            Layout.fillWidth: true
            Layout.maximumWidth: page.formWidth - 24
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 12
            Layout.bottomMargin: 12
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            spacing: 12

            Rectangle {
                id: cancelButton
                objectName: "editConfigCancelButton"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.preferredHeight: 44
                radius: 12
                color: cancelArea.pressed ? "#F0F1F5" : "white"
                border.width: 1
                border.color: "#D8DBE5"
                activeFocusOnTab: true
                Keys.onReturnPressed: page.resetFields()
                Keys.onEnterPressed: page.resetFields()
                Keys.onSpacePressed: page.resetFields()

                Text {
                    anchors.centerIn: parent
                    text: AppServices.tr("Cancel")
                    color: Theme.textSecondary
                    font.pixelSize: 16
                    font.weight: Font.Medium
                }
                MouseArea {
                    id: cancelArea
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: page.resetFields()
                }
                FocusRing {
                    cornerRadius: 12
                }
            }

            GradientButton {
                id: saveButton
                objectName: "editConfigSaveButton"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.preferredHeight: 44
                label: AppServices.tr("Save")
                onClicked: page.saveConfig()
            }
        }
    }

    // The emoji chooser, hidden below the page's bottom edge until it slides up: a scrim over the page and, at the
    // bottom, the chooser, 70 % of the window's height.
    SlideInPanel {
        id: chooserPanel
        objectName: "emojiChooserPanel"
        anchors.fill: parent
        duration: 100
        z: 10

        FocusScope {
            id: chooserFocus
            height: chooserPanel.height
            visible: chooserPanel.position > 0
            onVisibleChanged: page.focusChooser()

            Keys.onEscapePressed: page.closeEmojiChooser()

            Rectangle {
                id: scrim
                objectName: "emojiChooserScrim"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.bottom: chooserPlace.top
                color: Qt.rgba(0, 0, 0, 0.45)

                MouseArea {
                    anchors.fill: parent
                    onClicked: {
                        AppServices.log("onSelect emoji click out")
                        page.closeEmojiChooser()
                    }
                }
            }

            // The chooser is made when it is first shown.
            Loader {
                id: chooserPlace
                objectName: "emojiChooserPlace"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: Math.min(parent.height, Math.round(0.7 * (page.Window.height > 0 ? page.Window.height
                                                                                            : page.height)))
                active: chooserFocus.visible || item !== null
                onLoaded: page.focusChooser()

                sourceComponent: EmojiChooser {
                    selected: page.aiController ? page.aiController.emojiIcon : ""
                    onSelect: (emoji) => page.selectEmoji(emoji)
                    onCancel: page.closeEmojiChooser()
                }
            }
        }
    }

    // A borderless text area five lines high; its text scrolls within.
    component MultiLineField: ScrollView {
        id: area
        property alias text: textArea.text
        property alias placeholderText: textArea.placeholderText
        property alias cursorPosition: textArea.cursorPosition
        readonly property alias length: textArea.length
        function deselect() { textArea.deselect() }

        height: 5 * fieldMetrics.height + textArea.topPadding + textArea.bottomPadding
        clip: true

        TextArea {
            id: textArea
            objectName: area.objectName + "Text"
            wrapMode: TextEdit.Wrap
            font.pixelSize: 15
            placeholderTextColor: "#A0A4B2"
            background: null
            padding: 12
            selectByMouse: true
            // Tab moves on to the next field instead of typing a tab.
            Keys.onTabPressed: {
                const next = textArea.nextItemInFocusChain(true)
                if (next)
                    next.forceActiveFocus(Qt.TabFocusReason)
            }
            Keys.onBacktabPressed: {
                const previous = textArea.nextItemInFocusChain(false)
                if (previous)
                    previous.forceActiveFocus(Qt.BacktabFocusReason)
            }
            onTextChanged: page.keepDraft()

            TextEditMenu {}
        }
    }
}
