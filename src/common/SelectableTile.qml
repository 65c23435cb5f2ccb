import QtQuick
import Talvora.Common

// A rounded background that shows whether its content is selected or under the mouse. The tile reacts to nothing
// itself: the caller sets the flags and handles taps and hovering. `selected` wins over `hovered`; the compact layout
// ignores `hovered`.
Item {
    id: tile
    objectName: "selectableTile"

    default property alias child: content.data
    property bool selected: false
    property bool hovered: false

    readonly property bool compact: AppServices.isCompactLayout()
    readonly property real padding: compact ? 12 : 8
    readonly property real radius: compact ? 12 : 10
    // "selected", "hovered" or "plain": the look the tile shows.
    readonly property string look: selected ? "selected" : (hovered && !compact ? "hovered" : "plain")

    implicitWidth: content.childrenRect.width + 2 * padding
    implicitHeight: content.childrenRect.height + 2 * padding

    // Compact layouts only (made only there: lists hold many tiles).
    Loader {
        anchors.fill: parent
        active: tile.compact

        sourceComponent: SoftShadow {
            objectName: "selectableTileShadow"
            radius: tile.radius
            color: Theme.tileShadow
            blur: 4
            offsetY: 1
        }
    }

    Rectangle {
        id: background
        objectName: "selectableTileBackground"
        anchors.fill: parent
        radius: tile.radius
        // Solid colours; the desktop's gradients take over below.
        color: tile.compact && tile.selected ? Theme.tileSelectedCompact : "white"
        gradient: tile.compact || tile.look === "plain" ? null
                : tile.look === "selected" ? selectedGradient : hoveredGradient
    }

    Gradient {
        id: selectedGradient
        orientation: Gradient.Horizontal
        GradientStop { position: 0; color: Theme.tileSelectedStart }
        GradientStop { position: 1; color: Theme.tileSelectedEnd }
    }

    Gradient {
        id: hoveredGradient
        orientation: Gradient.Vertical
        GradientStop { position: 0; color: "white" }
        GradientStop { position: 1; color: Theme.tileHoverEnd }
    }

    Item {
        id: content
        objectName: "selectableTileContent"
        anchors.fill: parent
        anchors.margins: tile.padding
    }
}
