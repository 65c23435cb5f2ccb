import QtQuick
import QtQuick.Controls
import Talvora.Common

// A centred line of a plain text and an underlined link word; only the link reacts to taps.
Row {
    id: line

    property string text
    property string link
    // The link word's objectName (for finding it).
    property string linkName

    signal activated()

    anchors.horizontalCenter: parent ? parent.horizontalCenter : undefined
    spacing: 0

    Label {
        text: line.text
        font.pixelSize: 13
        color: Theme.textSecondary
    }

    LinkLabel {
        id: linkLabel
        objectName: line.linkName
        text: line.link
        font.pixelSize: 13
        font.underline: true
        onActivated: line.activated()
    }
}
