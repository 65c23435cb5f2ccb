import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Talvora.Common

// Where a user who is not signed in creates an account or signs in, over the login background. Three faces, one at
// a time: the invite step (when the server asks for an invite code), the register form and the sign-in form. The
// page never navigates by itself: a successful sign-in sets AuthService.isLogin and the login frame replaces it.
LoginBackground {
    id: page
    objectName: "loginPage"

    // One controller per kind of field, shared by every face.
    readonly property TextController emailController: TextController {}
    readonly property TextController passwordController: TextController {}
    readonly property TextController confirmPasswordController: TextController {}
    readonly property TextController inviteCodeController: TextController {}

    // "Next" was tapped on the invite step.
    property bool inviteStepPassed: false
    // The sign-in form shows instead of the sign-up side.
    property bool showSignIn: false
    // The terms box is ticked.
    property bool agreeTerms: false

    // "requireInvite" of the server configuration: true when it is missing; only a boolean false turns it off.
    readonly property bool requireInvite: requireInviteSetting()
    // "inviteStep", "registerForm" or "signInForm".
    readonly property string face: showSignIn ? "signInForm"
                                              : (requireInvite && !inviteStepPassed ? "inviteStep" : "registerForm")

    function requireInviteSetting() {
        const core = AppServices.appCore
        const value = core ? core.appConfig["requireInvite"] : undefined
        return value !== false
    }

    function nextStep() {
        inviteStepPassed = true
    }

    function register() {
        if (!agreeTerms) {
            AppServices.showInfo(AppServices.tr("Plase agress our terms."))
            return
        }
        AccountActions.registerUser(emailController.text, passwordController.text, confirmPasswordController.text,
                                    inviteCodeController.text)
    }

    function signIn() {
        AccountActions.login(emailController.text, passwordController.text)
    }

    function openTermsPage() {
        AccountActions.openTermsPage()
    }

    function openPrivacyPage() {
        AccountActions.openPrivacyPage()
    }

    // "Invite Code", a blank, then "(If have)" when the code is optional.
    function inviteCodeLabel() {
        return AppServices.tr("Invite Code") + " " + (requireInvite ? "" : AppServices.tr("(If have)"))
    }

    Flickable {
        id: scroller
        objectName: "loginScroller"
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(height, body.implicitHeight + 64)
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        ScrollBar.vertical: ScrollBar {
            policy: scroller.contentHeight > scroller.height ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff
        }

        ColumnLayout {
            id: body
            objectName: "loginBody"
            width: Math.min(300, scroller.width - 48)
            x: Math.round((scroller.width - width) / 2)
            y: Math.round((scroller.contentHeight - implicitHeight) / 2)
            spacing: 0
            opacity: 0

            transform: Translate {
                id: rise
                y: 16
            }

            Image {
                objectName: "loginLogo"
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: 50
                Layout.preferredHeight: 50
                source: "qrc:/assets/images/logo.png"
                // Decoded at the size it is drawn (times the screen's pixel ratio), so it is never scaled down when
                // drawn and needs no mipmaps: building them costs the software renderer ~90 ms on the page's first
                // frame.
                sourceSize: Qt.size(50, 50)
                fillMode: Image.PreserveAspectFit
                smooth: true
            }

            Label {
                objectName: "loginTitle"
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 12
                text: "Talvora"
                color: "black"
                font.pixelSize: 30
                font.weight: Font.Bold
            }

            Label {
                objectName: "loginSlogan"
                Layout.alignment: Qt.AlignHCenter
                Layout.maximumWidth: body.width
                Layout.topMargin: 6
                text: AppServices.tr(AppServices.sloganKey)
                color: Theme.textSecondary
                font.pixelSize: 13
                elide: Text.ElideRight
            }

            Loader {
                id: faceLoader
                objectName: "loginFaceLoader"
                Layout.fillWidth: true
                Layout.topMargin: 28
                Layout.preferredHeight: item ? item.implicitHeight : 0
                sourceComponent: page.face === "signInForm" ? signInForm
                               : page.face === "inviteStep" ? inviteStep : registerForm
                onLoaded: {
                    if (page.face !== "signInForm")
                        AppServices.log("邀请码查询状态: " + page.requireInviteSetting())
                }
            }
        }
    }

    // The entrance below has ended.
    property bool entered: false

    // Fades in while rising 16 into place, once, when the page is first shown.
    ParallelAnimation {
        id: entrance
        running: true
        onFinished: page.entered = true
        NumberAnimation { target: body; property: "opacity"; from: 0; to: 1; duration: 300; easing.type: Easing.Linear }
        NumberAnimation { target: rise; property: "y"; from: 16; to: 0; duration: 300; easing.type: Easing.Linear }
    }

    Component {
        id: inviteStep

        Column {
            objectName: "inviteStep"
            spacing: 18

            LabeledTextField {
                objectName: "inviteCodeField"
                label: page.inviteCodeLabel()
                controller: page.inviteCodeController
                onAccepted: page.nextStep()
            }

            GradientButton {
                objectName: "nextButton"
                width: parent.width
                label: AppServices.tr("Next")
                onClicked: page.nextStep()
            }

            LinkLine {
                text: AppServices.tr("Already a member? ")
                link: AppServices.tr("Sign In")
                linkName: "showSignInLink"
                onActivated: page.showSignIn = true
            }
        }
    }

    Component {
        id: registerForm

        Column {
            objectName: "registerForm"
            spacing: 14

            LabeledTextField {
                objectName: "emailField"
                label: AppServices.tr("Email")
                controller: page.emailController
            }

            LabeledTextField {
                objectName: "passwordField"
                label: AppServices.tr("Password")
                controller: page.passwordController
                obscure: true
            }

            LabeledTextField {
                objectName: "confirmPasswordField"
                label: AppServices.tr("Confirm Password")
                controller: page.confirmPasswordController
                obscure: true
                onAccepted: page.register()
            }

            LabeledTextField {
                objectName: "inviteCodeField"
                label: page.inviteCodeLabel()
                controller: page.inviteCodeController
            }

            RowLayout {
                objectName: "termsRow"
                width: parent.width
                spacing: 6

                CheckBox {
                    id: termsBox
                    objectName: "termsCheckBox"
                    Layout.alignment: Qt.AlignTop
                    Layout.topMargin: -6
                    Layout.leftMargin: -8
                    checked: page.agreeTerms
                    onToggled: page.agreeTerms = checked
                }

                Column {
                    Layout.fillWidth: true
                    spacing: 4

                    Label {
                        objectName: "termsSentence"
                        width: parent.width
                        text: AppServices.tr("Creating an account means you’re okay with our Terms of Service, Privacy Policy, and our default Notification Settings.")
                        wrapMode: Text.Wrap
                        font.pixelSize: 12
                        lineHeight: 1.15
                        color: Theme.textSecondary
                    }

                    Row {
                        spacing: 16

                        LinkLabel {
                            objectName: "termsLink"
                            text: AppServices.tr("Terms of Service")
                            font.pixelSize: 12
                            onActivated: page.openTermsPage()
                        }

                        LinkLabel {
                            objectName: "privacyLink"
                            text: AppServices.tr("Privacy Policy")
                            font.pixelSize: 12
                            onActivated: page.openPrivacyPage()
                        }
                    }
                }
            }

            GradientButton {
                objectName: "registerButton"
                width: parent.width
                label: AppServices.tr("Register")
                onClicked: page.register()
            }

            LinkLine {
                text: AppServices.tr("Already a member? ")
                link: AppServices.tr("Sign In")
                linkName: "showSignInLink"
                onActivated: page.showSignIn = true
            }
        }
    }

    Component {
        id: signInForm

        Column {
            objectName: "signInForm"
            spacing: 14

            LabeledTextField {
                objectName: "emailField"
                label: AppServices.tr("Email")
                controller: page.emailController
            }

            LabeledTextField {
                objectName: "passwordField"
                label: AppServices.tr("Password")
                controller: page.passwordController
                obscure: true
                onAccepted: page.signIn()
            }

            Item { width: 1; height: 4 }

            GradientButton {
                objectName: "signInButton"
                width: parent.width
                label: AppServices.tr("Sign In")
                onClicked: page.signIn()
            }

            LinkLine {
                text: AppServices.tr("Not a member? ")
                link: AppServices.tr("Sign up now >")
                linkName: "showSignUpLink"
                onActivated: page.showSignIn = false
            }
        }
    }
}
