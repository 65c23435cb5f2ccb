import QtQuick
import QtQuick.Controls
import Talvora.Common

// The context menu of an editable text (a TextField or TextArea): "Cut", "Copy", "Paste" and "Select All", each
// enabled where a native field enables it (a masked password is never cut or copied). Put it inside the field; a
// right click opens it at the pointer, and the field keeps its selection and gets the focus back afterwards.
Item {
    id: holder
    objectName: "textEditMenuHolder"

    // The field the menu works on.
    readonly property Item editor: parent
    readonly property bool masked: editor !== null && editor.echoMode !== undefined
                                   && editor.echoMode !== TextInput.Normal
    readonly property bool hasSelection: editor !== null && editor.selectionStart !== editor.selectionEnd
    readonly property bool editable: editor !== null && editor.readOnly === false
    // The menu, made at its first opening.
    property Menu menu: null

    anchors.fill: parent

    // Opens the menu at (x, y) of the field.
    function openAt(x, y) {
        if (!editor)
            return
        editor.forceActiveFocus()
        if (!menu)
            menu = menuComponent.createObject(holder)
        menu.popup(holder, x, y)
    }

    function run(action) {
        action()
        editor.forceActiveFocus()
    }

    TapHandler {
        objectName: "textEditMenuTap"
        acceptedButtons: Qt.RightButton
        onTapped: (eventPoint) => holder.openAt(eventPoint.position.x, eventPoint.position.y)
    }

    Component {
        id: menuComponent

        Menu {
            objectName: "textEditMenu"

            MenuItem {
                objectName: "textEditMenuCut"
                text: AppServices.tr("Cut")
                enabled: holder.editable && holder.hasSelection && !holder.masked
                onTriggered: holder.run(() => holder.editor.cut())
            }
            MenuItem {
                objectName: "textEditMenuCopy"
                text: AppServices.tr("Copy")
                enabled: holder.hasSelection && !holder.masked
                onTriggered: holder.run(() => holder.editor.copy())
            }
            MenuItem {
                objectName: "textEditMenuPaste"
                text: AppServices.tr("Paste")
                enabled: holder.editable && holder.editor.canPaste === true
                onTriggered: holder.run(() => holder.editor.paste())
            }
            MenuSeparator {}
            MenuItem {
                objectName: "textEditMenuSelectAll"
                text: AppServices.tr("Select All")
                enabled: holder.editor !== null && holder.editor.length > 0
                onTriggered: holder.run(() => holder.editor.selectAll())
            }
        }
    }
}
