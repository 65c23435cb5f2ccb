pragma Singleton
import QtQuick

// The colours, gradients and sizes that the shared views and the pages use.
QtObject {
    // Header bars (AppTopBar).
    readonly property color topBarBackground: "#FAFAFA"
    readonly property color topBarLine: "#E5EEF2"
    readonly property int topBarHeightCompact: 58
    readonly property int topBarHeightDesktop: 50

    // Selectable tiles (SelectableTile).
    readonly property color tileSelectedCompact: "#CBE2FF"
    readonly property color tileSelectedStart: "#7B6782"
    readonly property color tileSelectedEnd: "#4E678E"
    readonly property color tileHoverEnd: "#C7F3F3F3"
    readonly property color tileShadow: Qt.rgba(0, 0, 0, 12 / 255)

    // The brand gradient of the main buttons, left to right.
    readonly property color brandStart: "#2194FF"
    readonly property color brandEnd: "#9462FF"

    // Outlined text fields.
    readonly property color fieldOutline: "#D0D3F2"
    readonly property color fieldOutlineFocus: "#9FA4D4"
    readonly property color fieldLabel: "#7A7F9A"

    // Texts.
    readonly property color textPrimary: "#1B1B1F"
    readonly property color textSecondary: "#6B6F80"
    readonly property color link: "#2194FF"

    // The outline of the item that has the keyboard focus (FocusRing).
    readonly property color focusRing: "#2194FF"

    // Cards and plain pages.
    readonly property color card: "#FFFFFF"
    readonly property color page: "#F5F6FA"
    readonly property color divider: "#E5EEF2"

    // The family that draws colour emoji.
    readonly property string emojiFamily: "Noto Color Emoji"
}
