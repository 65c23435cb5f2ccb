import QtQuick
import QtQuick.Controls
import Talvora.Common
import Talvora.Settings

// The Pro plan page, the back side of the settings card: a scrolling list with the plain banner and the server's
// info rows (one white card, rows split by indented dividers), and the service card fixed under the list (only
// when the server names a service picture). Nothing here reacts to taps.
Item {
    id: page
    objectName: "proInfoPage"

    property ProPlanInfo info: ProPlanInfo {}

    Flickable {
        id: scroller
        objectName: "proInfoList"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: serviceCard.visible ? serviceCard.top : parent.bottom
        anchors.bottomMargin: serviceCard.visible ? 12 : 0
        contentWidth: width
        contentHeight: column.height + 16
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        ScrollBar.vertical: ScrollBar {
            policy: scroller.contentHeight > scroller.height ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff
        }

        Column {
            id: column
            x: 16
            width: scroller.width - 32
            spacing: 12

            ProPlanBadge {
                objectName: "proInfoBadge"
                width: column.width
                highlighted: false
                info: page.info
            }

            Column {
                objectName: "proInfoRows"
                width: column.width

                Repeater {
                    id: rows
                    objectName: "proInfoRowRepeater"
                    model: page.info.infoList

                    Item {
                        id: infoRow
                        required property var modelData
                        required property int index
                        readonly property bool roundTop: index === 0
                        readonly property bool roundBottom: index === rows.count - 1

                        objectName: "proInfoRow"
                        width: column.width
                        height: Math.max(64, texts.implicitHeight + 24)

                        PartlyRoundedRect {
                            anchors.fill: parent
                            color: Theme.card
                            radius: 12
                            roundTop: infoRow.roundTop
                            roundBottom: infoRow.roundBottom
                        }

                        Label {
                            id: emoji
                            objectName: "proInfoRowEmoji"
                            anchors.left: parent.left
                            anchors.leftMargin: 16
                            anchors.verticalCenter: parent.verticalCenter
                            width: 36
                            horizontalAlignment: Text.AlignHCenter
                            text: infoRow.modelData.emojiIcon
                            textFormat: Text.PlainText
                            font.family: Theme.emojiFamily
                            font.pixelSize: 26
                        }

                        Column {
                            id: texts
                            anchors.left: emoji.right
                            anchors.leftMargin: 12
                            anchors.right: check.left
                            anchors.rightMargin: 8
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 2

                            Label {
                                objectName: "proInfoRowTitle"
                                width: parent.width
                                text: infoRow.modelData.title
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                font.pixelSize: 15
                                font.weight: Font.Medium
                                color: "#5A5E6B"
                            }

                            Label {
                                objectName: "proInfoRowDescription"
                                width: parent.width
                                visible: text.length > 0
                                text: infoRow.modelData.description
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                font.pixelSize: 12
                                color: "#9A9EAA"
                            }
                        }

                        Icon {
                            id: check
                            anchors.right: parent.right
                            anchors.rightMargin: 16
                            anchors.verticalCenter: parent.verticalCenter
                            code: 0xF636
                            size: 16
                            color: "#C9CCD4"
                        }

                        Rectangle {
                            objectName: "proInfoRowDivider"
                            visible: !infoRow.roundBottom
                            anchors.bottom: parent.bottom
                            x: 64
                            width: parent.width - x
                            height: 1
                            color: "#EEF1F4"
                        }
                    }
                }
            }
        }
    }

    // The service card: the picture (a small square on black, in a white rounded box, in a thin rounded frame of the
    // brand gradient) beside the service's title and description.
    Rectangle {
        id: serviceCard
        objectName: "proServiceCard"
        visible: page.info.hasService
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 16
        height: Math.max(frame.height, serviceTexts.implicitHeight) + 24
        radius: 14
        color: Theme.card

        Rectangle {
            id: frame
            objectName: "proServiceFrame"
            anchors.left: parent.left
            anchors.leftMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            width: 64
            height: 64
            radius: 12
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: Theme.brandStart }
                GradientStop { position: 1; color: Theme.brandEnd }
            }

            Rectangle {
                anchors.fill: parent
                anchors.margins: 2
                radius: 10
                color: "white"

                Rectangle {
                    anchors.fill: parent
                    anchors.margins: 4
                    color: "black"

                    Image {
                        objectName: "proServicePicture"
                        anchors.fill: parent
                        source: page.info.servicePicture
                        sourceSize: Qt.size(160, 160)
                        fillMode: Image.PreserveAspectFit
                        asynchronous: true
                        smooth: true
                    }
                }
            }
        }

        Column {
            id: serviceTexts
            anchors.left: frame.right
            anchors.leftMargin: 12
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4

            Label {
                objectName: "proServiceTitle"
                width: parent.width
                text: page.info.serviceTitle
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 15
                font.bold: true
                color: Theme.textPrimary
            }

            Label {
                objectName: "proServiceDescription"
                width: parent.width
                text: page.info.serviceDescription
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 4
                elide: Text.ElideRight
                font.pixelSize: 12
                color: Theme.textSecondary
            }
        }
    }
}
