import QtQuick
import Talvora.Common
import Talvora.Chat

// The window frame with the screens it places (the chat list, the chat window, the config panel and its editor page)
// and the discover page it pushes. A file of its own, loaded by address: the login frame is compiled and built
// without the chat and discover modules, so a user who is not signed in waits for none of them. The config panel,
// the editor page and the discover page are given by address: they are compiled when first opened, so the chat list
// and a chat window, what the screens show most of the time, do without them.
AppWindowFreamwork {
    id: screens

    windowController: AppServices.windowController
    chatListComponent: chatListView
    chatWindowComponent: chatWindowView
    configPanelComponent: "qrc:/qt/qml/Talvora/Chat/ChatConfigPanel.qml"
    editConfigPageComponent: "qrc:/qt/qml/Talvora/Chat/EditConfigPage.qml"

    // Pushes the discover page above the frame.
    function openDiscover() {
        pushPage("qrc:/qt/qml/Talvora/Discover/DiscoverPage.qml")
    }

    Component {
        id: chatListView

        ChatListPage {
            onDiscoverRequested: screens.openDiscover()
        }
    }

    Component {
        id: chatWindowView

        ChatWindow {}
    }
}
