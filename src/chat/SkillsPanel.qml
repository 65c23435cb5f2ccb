import QtQuick
import QtQuick.Controls
import Talvora.Common
import Talvora.Chat

// The skills of one chat window: one labelled group of keyword chips per "phrase" entry of the configuration's
// "helper" list, in order; a tap on a chip writes its keyword, framed by blanks, into the window's input at the
// cursor. Each group fades and slides in from 16 pixels to the left, the i-th one i × 50 ms after it is first built.
//
// Shown in the input box's skills slot on compact layouts (where the input's focus is left alone, so the on-screen
// keyboard stays closed) and as the "Editor" tab of the config side panel on desktop layouts (where the input gets
// the focus).
Rectangle {
    id: panel
    objectName: "skillsPanel"

    // The chat window whose skills are shown, and the input box its chips write into.
    property QtObject chatWindow: null
    property Item inputBox: null

    readonly property QtObject aiController: chatWindow ? chatWindow.aiController : null
    readonly property alias editor: editor

    color: Theme.page

    // Puts " keyword " in at the base end of the input's selection, the cursor right after it.
    function insertKeyword(keyword) {
        if (!inputBox)
            return
        const desktop = !AppServices.isCompactLayout()
        if (desktop)
            inputBox.focusInput()
        inputBox.insertText(" " + keyword + " ")
        if (desktop)
            inputBox.focusInput()
    }

    ConfigEditor {
        id: editor
        aiController: panel.aiController
    }

    ScrollView {
        id: scroll
        objectName: "skillsPanelList"
        anchors.fill: parent
        contentWidth: availableWidth
        clip: true

        Column {
            x: 12
            width: scroll.availableWidth - 24
            topPadding: 12
            bottomPadding: 12
            spacing: 14

            Repeater {
                model: editor.skillRows

                // One entry: its group, or nothing (no height) for an entry that is not shown.
                Item {
                    id: entry
                    required property int index
                    required property var modelData
                    objectName: "skillRow_" + index
                    width: parent.width
                    height: modelData.shown ? group.height : 0
                    visible: modelData.shown
                    opacity: 0

                    // Fades in and slides in from the left, i × 50 ms after it was built.
                    transform: Translate { id: slide; x: -16 }
                    SequentialAnimation {
                        running: true
                        PauseAnimation { duration: entry.index * 50 }
                        ParallelAnimation {
                            NumberAnimation { target: entry; property: "opacity"; to: 1; duration: 250;
                                              easing.type: Easing.OutCubic }
                            NumberAnimation { target: slide; property: "x"; to: 0; duration: 250;
                                              easing.type: Easing.OutCubic }
                        }
                    }

                    LabeledFieldRow {
                        id: group
                        width: parent.width
                        visible: entry.modelData.shown
                        label: entry.modelData.shown ? entry.modelData.title : ""

                        Item {
                            height: chips.height + 20

                            Flow {
                                id: chips
                                x: 10
                                y: 10
                                width: parent.width - 20
                                spacing: 8

                                Repeater {
                                    model: entry.modelData.shown ? entry.modelData.chips : []

                                    KeywordChip {}
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    // A keyword as a text chip, or as a 70 × 70 picture with its name on a darkening strip when its "icon" has 5
    // characters or more. A tap inserts the keyword.
    component KeywordChip: Rectangle {
        id: chip
        required property var modelData
        readonly property bool image: modelData.image
        objectName: "keywordChip_" + modelData.name
        width: image ? 70 : chipText.implicitWidth + 24
        height: image ? 70 : chipText.implicitHeight + 14
        radius: 8
        color: tap.pressed ? "#E2E6EE" : "#F0F2F6"

        Text {
            id: chipText
            objectName: "keywordChipText"
            visible: !chip.image
            anchors.centerIn: parent
            width: Math.min(implicitWidth, panel.width - 60)
            text: chip.modelData.name
            color: "#444851"
            font.pixelSize: 14
            elide: Text.ElideRight
        }

        CoverImage {
            id: picture
            objectName: "keywordChipImage"
            visible: chip.image
            anchors.fill: parent
            radius: chip.radius
            source: chip.image ? chip.modelData.icon : ""
        }

        // The name strip: darker towards the bottom, at most two lines of small white text.
        Rectangle {
            visible: chip.image
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 32
            radius: chip.radius
            gradient: Gradient {
                GradientStop { position: 0; color: "transparent" }
                GradientStop { position: 1; color: Qt.rgba(0, 0, 0, 0.7) }
            }
            clip: true

            Text {
                objectName: "keywordChipImageName"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.margins: 4
                text: chip.modelData.name
                color: "white"
                font.pixelSize: 10
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignHCenter
            }
        }

        // Tab reaches the chip; Enter, Return and Space insert its keyword.
        activeFocusOnTab: true
        Keys.onReturnPressed: panel.insertKeyword(chip.modelData.keyword)
        Keys.onEnterPressed: panel.insertKeyword(chip.modelData.keyword)
        Keys.onSpacePressed: panel.insertKeyword(chip.modelData.keyword)

        TapHandler {
            id: tap
            onTapped: panel.insertKeyword(chip.modelData.keyword)
        }
        HoverHandler {
            cursorShape: Qt.PointingHandCursor
        }
        FocusRing {
            cornerRadius: chip.radius
        }
    }
}
