import QtQuick
import QtQuick.Controls

// Placeholder: the view of one open chat window.
Page {
    objectName: "chatWindow"
    property QtObject chatWindow: null
    property QtObject windowController: null
    property int windowIndex: -1
}
