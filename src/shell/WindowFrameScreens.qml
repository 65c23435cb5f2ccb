import QtQuick
import Talvora.Common
import Talvora.Chat
import Talvora.Discover

// The window frame with the screens it places (the chat list, the chat window, the config panel and its editor page)
// and the discover page it pushes. A file of its own, loaded by address: the login frame is compiled and built
// without the chat and discover modules, so a user who is not signed in waits for none of them.
AppWindowFreamwork {
    id: screens

    windowController: AppServices.windowController
    chatListComponent: chatListView
    chatWindowComponent: chatWindowView
    configPanelComponent: configPanelView
    editConfigPageComponent: editConfigPageView

    // Pushes the discover page above the frame.
    function openDiscover() {
        pushPage(discoverPage)
    }

    Component {
        id: configPanelView

        ChatConfigPanel {}
    }

    Component {
        id: editConfigPageView

        EditConfigPage {}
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

    Component {
        id: discoverPage

        DiscoverPage {}
    }
}
