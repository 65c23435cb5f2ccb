import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Talvora.Common
import Talvora.Chat

// The desktop side panel of one chat window, 280 wide at the right of the window with a thin line along its left
// edge: a top bar of tabs, "Chat Config" (the configuration editor) and, first, "Editor" (the skills panel) when
// the configuration has skills. It opens on its first tab; switching tabs keeps the state of both pages.
Item {
    id: panel
    objectName: "chatConfigPanel"

    // Given by the window frame: the window whose configuration the panel edits, and its view (whose input box
    // the skills write into).
    property QtObject chatWindow: null
    property QtObject windowController: null
    property Item chatWindowView: null

    readonly property QtObject aiController: chatWindow ? chatWindow.aiController : null

    // The index of the tab shown, and one page key per tab, in order; fixed once the panel has its window.
    property int selectedTab: 0
    property var pageKeys: []

    function selectTab(index) {
        selectedTab = index
    }

    implicitWidth: 280

    ConfigEditor {
        id: editor
        aiController: panel.aiController
        onAiControllerChanged: panel.fixPageKeys()
    }

    // "Editor" comes first when the configuration has skills.
    function fixPageKeys() {
        if (pageKeys.length > 0 || !editor.aiController)
            return
        pageKeys = editor.hasSkills ? ["Editor", "Config"] : ["Config"]
    }
    Component.onCompleted: fixPageKeys()

    Rectangle {
        anchors.fill: parent
        color: Theme.page
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 1
        spacing: 0

        AppTopBar {
            objectName: "chatConfigPanelTabs"
            Layout.fillWidth: true
            Layout.preferredHeight: implicitHeight

            Row {
                height: parent ? parent.height : 0
                leftPadding: 6

                Repeater {
                    model: panel.pageKeys

                    PanelTab {
                        required property int index
                        required property string modelData
                        objectName: "panelTab_" + modelData
                        height: parent.height
                        label: AppServices.tr(modelData === "Editor" ? "Editor" : "Chat Config")
                        selected: index === panel.selectedTab
                        onTap: panel.selectTab(index)
                    }
                }
            }
        }

        StackLayout {
            objectName: "chatConfigPanelPages"
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: panel.selectedTab

            Repeater {
                model: panel.pageKeys

                Loader {
                    required property string modelData
                    sourceComponent: modelData === "Editor" ? skillsPage : modelData === "Config" ? configPage : null
                }
            }
        }
    }

    // The line that separates the panel from the chat window.
    Rectangle {
        objectName: "chatConfigPanelDivider"
        width: 1
        height: parent.height
        color: Theme.divider
    }

    Component {
        id: skillsPage
        SkillsPanel {
            chatWindow: panel.chatWindow
            inputBox: panel.chatWindowView && panel.chatWindowView.inputBox ? panel.chatWindowView.inputBox : null
        }
    }

    Component {
        id: configPage
        EditConfigPage {
            aiController: panel.aiController
        }
    }
}
