import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Talvora.Common
import Talvora.Settings

// One row of a settings group: an optional icon in a 20 by 20 box, the title, an optional small grey value and an
// optional trailing view. The title takes the free width and the value and trailing view stand at the right end;
// with `valueExpands` the value takes the free width instead. A struck row draws its title light grey and struck
// through. The row takes every tap on it; `tappable` rows run clicked() (also on Space or Enter once focused with
// Tab) and show hover and press feedback.
AbstractButton {
    id: row
    objectName: "settingRow"

    // The icon view (drawn in a 20 by 20 box) and the trailing view; none when null.
    property Component iconView: null
    property string title
    property string value
    property bool valueExpands: false
    property bool struck: false
    property Component trailing: null
    // The row has an action: clicked() does something.
    property bool tappable: false

    // Set by the group: the row stands first or last in its card (its background rounds those corners).
    property bool first: false
    property bool last: false

    readonly property Item titleItem: titleLabel
    readonly property Item valueItem: valueLabel
    readonly property Item trailingItem: trailingLoader.item

    implicitHeight: 50
    implicitWidth: 280
    leftPadding: 16
    rightPadding: 12
    focusPolicy: tappable ? Qt.TabFocus : Qt.NoFocus
    hoverEnabled: tappable

    Keys.onReturnPressed: if (row.tappable) row.clicked()
    Keys.onEnterPressed: if (row.tappable) row.clicked()

    background: PartlyRoundedRect {
        roundTop: row.first
        roundBottom: row.last
        color: !row.tappable ? "transparent"
             : row.pressed ? Qt.rgba(0, 0, 0, 0.06) : row.hovered ? Qt.rgba(0, 0, 0, 0.03) : "transparent"
    }

    FocusRing {
        cornerRadius: row.first || row.last ? 12 : 0
    }

    contentItem: RowLayout {
        spacing: 10

        Loader {
            objectName: "settingRowIcon"
            visible: row.iconView !== null
            Layout.preferredWidth: 20
            Layout.preferredHeight: 20
            Layout.alignment: Qt.AlignVCenter
            sourceComponent: row.iconView
        }

        Label {
            id: titleLabel
            objectName: "settingRowTitle"
            Layout.fillWidth: !row.valueExpands
            Layout.maximumWidth: row.valueExpands ? implicitWidth : -1
            Layout.alignment: Qt.AlignVCenter
            visible: text.length > 0 || !row.valueExpands
            text: row.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: 15
            font.strikeout: row.struck
            color: row.struck ? "#B7BAC4" : "#3C3F4A"
        }

        Label {
            id: valueLabel
            objectName: "settingRowValue"
            Layout.fillWidth: row.valueExpands
            // A fixed value never pushes the title out: it takes at most half of the row.
            Layout.maximumWidth: row.valueExpands ? -1 : Math.max(0, row.availableWidth / 2)
            Layout.alignment: Qt.AlignVCenter
            visible: text.length > 0 || row.valueExpands
            text: row.value
            textFormat: Text.PlainText
            elide: Text.ElideRight
            horizontalAlignment: row.valueExpands ? Text.AlignLeft : Text.AlignRight
            font.pixelSize: 13
            color: Theme.textSecondary
        }

        Loader {
            id: trailingLoader
            objectName: "settingRowTrailing"
            visible: row.trailing !== null
            Layout.alignment: Qt.AlignVCenter
            sourceComponent: row.trailing
        }
    }

    HoverHandler {
        enabled: row.tappable
        cursorShape: Qt.PointingHandCursor
    }
}
