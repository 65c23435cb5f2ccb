import QtQuick
import QtQuick.Controls

// Placeholder: the chat list.
Page {
    objectName: "chatListPage"
    property QtObject windowController: null
}
