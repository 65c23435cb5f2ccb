import QtQuick
import Talvora.Common
import Talvora.Account

// The login frame: the window frame while a user is signed in, the login page otherwise, switching on every change
// of AuthService.isLogin; above both, the slot of the server notice, so a notice covers either.
Item {
    id: framework
    objectName: "appLoginFreamwork"

    readonly property AuthService authService: AppServices.auth
    readonly property bool isLogin: authService ? authService.isLogin : false
    // "window" or "login": what the frame shows.
    readonly property string shown: isLogin ? "window" : "login"
    // The server notice drawn above the frame's page (given AppCoreService).
    property Component noticeOverlay: serverNotice

    // The window frame with its screens (WindowFrameScreens.qml), loaded by address so that the login frame needs
    // none of the chat screens' modules.
    readonly property url windowFrameUrl: Qt.resolvedUrl("WindowFrameScreens.qml")

    // Once the login page has come in, what a sign-in needs is readied in the background: the window frame is
    // compiled (at once if the start-up gate compiled it already) and the icon fonts' data is got ready, so that the
    // window frame is built without waiting for the chat screens' modules.
    property Component precompiledWindowFrame: null
    readonly property bool loginPageEntered: loginLoader.item !== null && loginLoader.item.entered === true
    onLoginPageEnteredChanged: {
        if (!loginPageEntered || precompiledWindowFrame !== null)
            return
        precompiledWindowFrame = Qt.createComponent(windowFrameUrl, Component.Asynchronous)
        IconFont.prepareFonts()
    }

    // Pushes the discover page above the window frame.
    function openDiscover() {
        const frame = windowLoader.item
        if (frame && frame.openDiscover)
            frame.openDiscover()
    }

    // The login page is loaded: set here alone (no binding), so that it can stay while the window frame is built.
    property bool loginPageActive: false

    onIsLoginChanged: {
        AppServices.log("_AppLoginFreamworkState: dependencies changed (isLogin: " + isLogin + ")")
        loginPageActive = !isLogin || loginLoader.item !== null
        // Signed out: the chat screens went.
        if (!isLogin)
            MemoryRelease.screensChanged()
    }
    Component.onCompleted: {
        loginPageActive = !isLogin
        AppServices.log("_AppLoginFreamworkState: created (isLogin: " + isLogin + ")")
    }
    Component.onDestruction: AppServices.log("_AppLoginFreamworkState: deactivated")

    // 1. The page: a new login page each time no user is signed in; a new window frame after each sign-in. Signing
    // in on the login page, the window frame (with a card per chat, many for some users) is built in slices between
    // frames, so the window stays live, and the login page stays until the frame is complete: the window is never
    // blank between the two. With a stored login at start-up the frame is built at once, as the gate waited for it.
    Loader {
        id: loginLoader
        objectName: "appLoginFreamworkLogin"
        anchors.fill: parent
        active: framework.loginPageActive
        sourceComponent: loginPage
        onLoaded: AppServices.log("_AppLoginFreamworkState: build (isLogin: false)")
    }

    Loader {
        id: windowLoader
        objectName: "appLoginFreamworkWindow"
        anchors.fill: parent
        active: framework.isLogin
        asynchronous: loginLoader.item !== null
        visible: status === Loader.Ready
        source: framework.windowFrameUrl
        onLoaded: {
            AppServices.log("_AppLoginFreamworkState: build (isLogin: true)")
            framework.loginPageActive = false
        }
    }

    // 2. The notice, above the page.
    Loader {
        id: noticeLoader
        objectName: "appLoginFreamworkNotice"
        anchors.fill: parent
        sourceComponent: framework.noticeOverlay
        property AppCoreService appCore: AppServices.appCore
    }

    Component {
        id: serverNotice

        NoticeOverlay {
            appCore: noticeLoader.appCore
        }
    }

    Component {
        id: loginPage

        // Once the page is gone after a sign-in, the program lets go of what only the login screens needed (their
        // full-window picture stays cached otherwise); signing out loads it again.
        LoginPage {
            Component.onDestruction: if (framework.isLogin) MemoryRelease.screensChanged()
        }
    }
}
