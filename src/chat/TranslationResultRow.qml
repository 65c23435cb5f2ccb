import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Talvora.Common
import Talvora.Chat

// The translation under the input card: a spinner while no answer has come, the answer as it streams in, and
// "Replace", which (like a double tap on the answer) hands the answer to the input box.
Rectangle {
    id: row
    objectName: "translationResultRow"

    // The input box's translation controller.
    property QtObject controller: null
    // The answer shown: the controller's last message when it is the assistant's, "" otherwise.
    readonly property string reply: replyOf.text
    readonly property bool waiting: reply === "" || reply === "..."

    // The row grows with the answer up to this height; a longer answer scrolls inside it.
    property real maximumHeight: 160

    // The user takes the shown answer (a double tap on it, or "Replace").
    signal replaceRequested(string text)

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

    TranslationReply {
        id: replyOf
        controller: row.controller
    }

    Component.onCompleted: AppServices.log("build")

    implicitHeight: Math.max(Math.min(layout.implicitHeight + 16, maximumHeight), 44)
    radius: 10
    color: "white"
    border.color: "#D6D6D6"
    border.width: 1

    RowLayout {
        id: layout
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 8
        anchors.topMargin: 8
        anchors.bottomMargin: 8
        spacing: 10

        Spinner {
            objectName: "translationSpinner"
            visible: row.waiting
            Layout.preferredWidth: visible ? 12 : 0
            Layout.preferredHeight: 12
            Layout.alignment: Qt.AlignVCenter
        }

        // The answer, scrolling inside the row once it is taller than the row may be.
        Flickable {
            id: replyScroll
            objectName: "translationScroll"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.alignment: Qt.AlignVCenter
            implicitHeight: replyText.implicitHeight
            contentWidth: width
            contentHeight: replyText.implicitHeight
            boundsBehavior: Flickable.StopAtBounds
            flickableDirection: Flickable.VerticalFlick
            interactive: contentHeight > height
            clip: true
            ScrollBar.vertical: ScrollBar {
                objectName: "translationScrollBar"
                policy: replyScroll.interactive ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            }

            Text {
                id: replyText
                objectName: "translationText"
                // Room at the right for the scroll bar.
                width: replyScroll.width - 10
                y: Math.max(0, (replyScroll.height - height) / 2)
                text: row.reply
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 14
                color: Theme.textPrimary

                TapHandler {
                    onDoubleTapped: row.replaceRequested(row.reply)
                }
            }
        }

        Rectangle {
            id: replaceButton
            objectName: "replaceButton"
            Layout.alignment: Qt.AlignVCenter
            implicitWidth: replaceLabel.implicitWidth + 24
            implicitHeight: 28
            radius: height / 2
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: Theme.brandStart }
                GradientStop { position: 1; color: Theme.brandEnd }
            }
            opacity: replaceTap.pressed ? 0.8 : 1

            Label {
                id: replaceLabel
                anchors.centerIn: parent
                text: AppServices.tr("Replace")
                color: "white"
                font.pixelSize: 13
            }
            HoverHandler {
                cursorShape: Qt.PointingHandCursor
            }
            TapHandler {
                id: replaceTap
                onTapped: row.replaceRequested(row.reply)
            }
        }
    }
}
