import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Talvora.Common

// The card of one chat configuration or preset: its emoji, title and description on a selectable tile. It highlights
// the current chat on desktop layouts, reacts to the mouse pointer, can be swiped away (right to left) when
// deletable, and can carry a trailing icon with an action.
//
// Shown values: `emojiIcon` (as text), `title` and `describe` when given (not undefined/null; a title or description
// that is not text counts as not given), else the configuration's "emojiIcon", "defaultTitle" and "describe". The
// card runs nothing itself: it emits tapped() for a tap on the card, trailingTapped() for a tap on the trailing icon
// (only with `hasTrailingAction`) and dismissed() once a swipe has carried it away and its space has closed.
Item {
    id: card
    objectName: "chatConfigCard"

    // The configuration shown: anything with "defaultTitle", "describe", "emojiIcon" and "uniqueKey" (a map or an
    // object), or null.
    property var config: null
    // Given values shown instead of the configuration's; undefined or null: not given.
    property var emojiIcon
    property var title
    property var describe
    // The configuration is pinned: chooses the trailing icon.
    property bool pinned: false
    // The configuration belongs to the current chat window.
    property bool selected: false
    // The card can be swiped away.
    property bool deletable: false
    // The card has a trailing action (desktop layouts show its icon while hovered).
    property bool hasTrailingAction: false

    signal tapped()
    signal trailingTapped()
    signal dismissed()

    readonly property bool compact: AppServices.isCompactLayout()
    readonly property string key: config && config.uniqueKey !== undefined ? String(config.uniqueKey) : ""
    readonly property bool hovered: hover.hovered
    readonly property bool highlighted: !compact && selected
    readonly property bool showDescribe: (d.present(config) && d.text(config.describe).length >= 2)
                                         || (d.isText(describe) && describe.length >= 2)
    readonly property string shownEmoji: d.present(emojiIcon) ? d.text(emojiIcon)
                                                              : (d.present(config) ? d.text(config.emojiIcon) : "")
    readonly property string shownTitle: d.isText(title) ? title
                                                          : (d.present(config) ? d.text(config.defaultTitle) : "")
    readonly property string shownDescribe: d.isText(describe) ? describe
                                                                : (d.present(config) ? d.text(config.describe) : "")
    // How far the card is swiped, 0 (in place) to 1 (out at the start edge).
    readonly property real swipeFraction: width > 0 ? Math.min(1, Math.max(0, d.sign * slider.x / width)) : 0
    // True from the moment a swipe passed the threshold until dismissed() (the card is on its way out).
    readonly property bool dismissing: d.dismissing
    // A released swipe that went past this fraction of the width carries the card away.
    property real dismissThreshold: 0.4

    implicitWidth: tile.implicitWidth
    implicitHeight: Math.round(tile.implicitHeight * (1 - closeAnimator.value))

    // Tab reaches the card; Enter, Return and Space act like a tap.
    activeFocusOnTab: !d.dismissing
    Keys.onReturnPressed: card.tapped()
    Keys.onEnterPressed: card.tapped()
    Keys.onSpacePressed: card.tapped()
    // While swiped or closing, nothing may show outside the card's own bounds.
    clip: slider.x !== 0 || closeAnimator.value > 0

    QtObject {
        id: d
        property bool dismissing: false
        // The swipe fraction at the release that started the running slide.
        property real slideFrom: 0
        property bool released: false
        // The swipe runs from the end towards the start: to the left in left-to-right text (-1), else to the right.
        readonly property bool rightToLeft: Qt.application.layoutDirection === Qt.RightToLeft
                                            || card.LayoutMirroring.enabled
        readonly property int sign: rightToLeft ? 1 : -1

        function present(value) { return value !== undefined && value !== null }
        function text(value) { return present(value) ? String(value) : "" }
        function isText(value) { return typeof value === "string" }

        function release() {
            if (dismissing)
                return
            slideFrom = card.swipeFraction
            if (card.deletable && slideFrom >= card.dismissThreshold) {
                dismissing = true
                stopBack()
                outAnimator.forward()
            } else if (slideFrom > 0) {
                runBack()
            }
        }

        // The running way back into place (a new animator for each run), or null.
        property QtObject back: null

        function runBack() {
            stopBack()
            const from = slider.x
            const run = backRun.createObject(card)
            run.valueChanged.connect(() => { slider.x = from * (1 - run.value) })
            run.completed.connect(() => {
                if (d.back === run)
                    d.back = null
                run.destroy()
            })
            back = run
            run.forward()
        }

        function stopBack() {
            if (!back)
                return
            back.stop()
            back.destroy()
            back = null
        }
    }

    HoverHandler {
        id: hover
        objectName: "chatConfigCardHover"
    }

    // Slide out (200 ms), then close the space (300 ms), then report.
    ProgressAnimator {
        id: outAnimator
        duration: 200
        onValueChanged: slider.x = d.sign * card.width * (d.slideFrom + (1 - d.slideFrom) * value)
        onCompleted: closeAnimator.forward()
    }

    ProgressAnimator {
        id: closeAnimator
        duration: 300
        onCompleted: Qt.callLater(() => { if (!d.released) card.dismissed() })
    }

    // Back into place after a swipe that stopped short (200 ms).
    Component {
        id: backRun
        ProgressAnimator { duration: 200 }
    }

    Component.onDestruction: {
        d.released = true
        outAnimator.stop()
        closeAnimator.stop()
        d.stopBack()
    }

    // What a swipe uncovers; made only while the card is swiped (a list holds many cards).
    Loader {
        objectName: "chatConfigCardDeleteLoader"
        width: card.width
        height: tile.height
        active: slider.x !== 0

        sourceComponent: SelectableTile {
            objectName: "chatConfigCardDeleteBackground"
            selected: true
            hovered: false

            Text {
                objectName: "chatConfigCardDeleteText"
                // At the uncovered edge: the right one in left-to-right text.
                x: d.rightToLeft ? 4 : parent.width - width - 4
                anchors.verticalCenter: parent.verticalCenter
                text: "Delete"
                font.pixelSize: 15
                font.weight: Font.Black
                color: card.compact ? Theme.textPrimary : "white"
            }
        }
    }

    // The card itself: taps, and the swipe when deletable.
    MouseArea {
        id: slider
        objectName: "chatConfigCardArea"
        width: card.width
        height: tile.implicitHeight
        cursorShape: Qt.PointingHandCursor
        enabled: !d.dismissing
        drag.target: card.deletable ? slider : null
        drag.axis: Drag.XAxis
        drag.minimumX: d.rightToLeft ? 0 : -card.width
        drag.maximumX: d.rightToLeft ? card.width : 0

        // A press that moved further than a tap may is no tap (a swipe of a card that cannot be swiped).
        property point pressPoint
        property bool moved: false

        onClicked: {
            if (!moved)
                card.tapped()
        }
        onReleased: d.release()
        onCanceled: d.release()
        onPressed: mouse => {
            pressPoint = Qt.point(mouse.x, mouse.y)
            moved = false
            if (!d.dismissing)
                d.stopBack()
        }
        onPositionChanged: mouse => {
            if (pressed && Math.abs(mouse.x - pressPoint.x) + Math.abs(mouse.y - pressPoint.y)
                    > Qt.styleHints.startDragDistance)
                moved = true
        }

        // While swiped, the card casts a shadow on what it uncovers, so that it stands apart from the "Delete"
        // background also where both wear the selected look.
        Loader {
            anchors.fill: tile
            active: slider.x !== 0

            sourceComponent: SoftShadow {
                objectName: "chatConfigCardSwipeShadow"
                radius: tile.radius
                color: Qt.rgba(0, 0, 0, 0.35)
                blur: 8
                offsetX: d.sign * -2
                offsetY: 1
            }
        }

        FocusRing {
            target: card
            outset: -1
            cornerRadius: tile.radius
        }

        SelectableTile {
            id: tile
            objectName: "chatConfigCardTile"
            width: parent.width
            height: implicitHeight
            selected: card.highlighted
            hovered: card.hovered

            RowLayout {
                id: row
                width: parent.width
                spacing: 10

                EmojiLabel {
                    objectName: "chatConfigCardEmoji"
                    Layout.alignment: Qt.AlignVCenter
                    text: card.shownEmoji
                    font.family: Theme.emojiFamily
                    font.pixelSize: card.compact ? 30 : 26
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignVCenter
                    spacing: 2

                    Label {
                        objectName: "chatConfigCardTitle"
                        Layout.fillWidth: true
                        text: card.shownTitle
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font.pixelSize: 15
                        font.weight: Font.Medium
                        color: card.highlighted ? "white" : "black"
                    }

                    Label {
                        objectName: "chatConfigCardDescribe"
                        Layout.fillWidth: true
                        visible: card.showDescribe
                        text: card.shownDescribe
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 2
                        wrapMode: Text.Wrap
                        font.pixelSize: 12
                        color: card.highlighted ? Qt.rgba(1, 1, 1, 0.7) : "grey"
                    }
                }

                // The trailing place: the compact chevron, or the action icon while hovered.
                Icon {
                    objectName: "chatConfigCardChevron"
                    Layout.alignment: Qt.AlignVCenter
                    visible: card.compact
                    code: 0xF579
                    size: 14
                    color: "#BDBDBD"
                }

                MouseArea {
                    id: trailing
                    objectName: "chatConfigCardTrailing"
                    Layout.alignment: Qt.AlignVCenter
                    implicitWidth: 24
                    implicitHeight: 24
                    visible: !card.compact && card.hasTrailingAction && card.hovered
                    cursorShape: Qt.PointingHandCursor
                    onClicked: card.trailingTapped()

                    property int code: card.pinned ? 0xF00C9 : 0xE1B9

                    Icon {
                        objectName: "chatConfigCardTrailingIcon"
                        anchors.centerIn: parent
                        code: trailing.code
                        size: 18
                        color: card.highlighted ? "white" : Theme.textSecondary
                    }
                }
            }
        }
    }
}
