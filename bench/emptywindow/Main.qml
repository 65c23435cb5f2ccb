import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

ApplicationWindow {
    title: "Empty"
    width: 1100
    height: 720
    visible: true
    Material.theme: Material.Light
    Material.primary: Material.Blue
    Material.accent: Material.Blue
}
