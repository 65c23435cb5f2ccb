import QtQuick
import QtQuick.Controls
import Talvora.Common
import Talvora.Settings

// The Pro plan banner: a rounded box holding, centred, the title between two award pictures (the second mirrored)
// and under it a pill with the server's note. Highlighted (the settings list): the box shows "pro_bg_round.png"
// over a violet-to-blue gradient, grey awards, a white title ("getProTitle" or "Get Pro Plan") and a translucent
// note without fill. Plain (the info page): no box fill, coloured awards, a blue-to-violet title ("proTitle" or
// "Pro Plan") and a red note on a cream pill. Default titles are shown untranslated; it handles no taps.
Item {
    id: badge
    objectName: "proPlanBadge"

    property bool highlighted: true
    property ProPlanInfo info: ProPlanInfo {}

    readonly property string titleText: highlighted ? info.getProTitle : info.proTitle
    readonly property string noteText: info.title
    readonly property int titleSize: 24
    // The width the title may take between the awards.
    readonly property real titleRoom: Math.max(0, width - 2 * (awardSize + titleRow.spacing) - 24)
    readonly property int awardSize: 28

    implicitWidth: 320
    implicitHeight: content.implicitHeight + 36

    RoundedPicture {
        objectName: "proPlanBadgeBackground"
        anchors.fill: parent
        visible: badge.highlighted
        radius: 14
        source: "qrc:/assets/images/pro_bg_round.png"
        gradientStart: "#7B6782"
        gradientEnd: "#4E678E"
    }

    Column {
        id: content
        anchors.centerIn: parent
        width: parent.width - 24
        spacing: 8

        Row {
            id: titleRow
            objectName: "proPlanBadgeTitleRow"
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 8

            Image {
                objectName: "proPlanBadgeAward"
                anchors.verticalCenter: parent.verticalCenter
                width: badge.awardSize
                height: badge.awardSize
                source: badge.highlighted ? "qrc:/assets/images/award_gray.png" : "qrc:/assets/images/award.png"
                sourceSize: Qt.size(badge.awardSize * 2, badge.awardSize * 2)
                smooth: true
                mipmap: true
            }

            // Highlighted: white.
            Label {
                objectName: "proPlanBadgeTitle"
                visible: badge.highlighted
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, badge.titleRoom)
                text: badge.titleText
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: "white"
                font.pixelSize: badge.titleSize
                font.weight: Font.ExtraBold
            }

            // Plain: the brand gradient.
            GradientText {
                objectName: "proPlanBadgeGradientTitle"
                visible: !badge.highlighted
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, badge.titleRoom)
                height: implicitHeight
                text: badge.titleText
                font.pixelSize: badge.titleSize
                font.weight: Font.ExtraBold
                startColor: Theme.brandStart
                endColor: Theme.brandEnd
            }

            Image {
                objectName: "proPlanBadgeAwardMirrored"
                anchors.verticalCenter: parent.verticalCenter
                width: badge.awardSize
                height: badge.awardSize
                source: badge.highlighted ? "qrc:/assets/images/award_gray.png" : "qrc:/assets/images/award.png"
                sourceSize: Qt.size(badge.awardSize * 2, badge.awardSize * 2)
                mirror: true
                smooth: true
                mipmap: true
            }
        }

        Rectangle {
            objectName: "proPlanBadgePill"
            visible: badge.noteText.length > 0
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(note.implicitWidth, content.width)
            height: note.implicitHeight
            radius: height / 2
            color: badge.highlighted ? "transparent" : "#FEF6E0"

            Label {
                id: note
                objectName: "proPlanBadgeNote"
                anchors.fill: parent
                leftPadding: 12
                rightPadding: 12
                topPadding: 4
                bottomPadding: 4
                text: badge.noteText
                textFormat: Text.PlainText
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignHCenter
                font.pixelSize: 12
                color: badge.highlighted ? "#74FFFFFF" : "#D1402C"
            }
        }
    }
}
