import QtQuick
import QtQuick.Controls
import Talvora.Common
import Talvora.Settings

// The e-mail verification notice of the coin group: "Email unverified" with the chip "Resend". A tap on the chip,
// whatever it reads, turns it to "has been sent", asks for another verification e-mail and, once that request has
// ended, starts a 60-second timer that turns it back to "Resend"; the first timer to end does. A new notice starts
// on "Resend"; timers of a notice that is gone end without effect. Nothing shows while the user's own
// "emailVerified" field is true.
SettingRow {
    id: notice
    objectName: "resendVerificationEmail"

    readonly property AuthService authService: AppServices.auth
    property bool canResend: true
    // The user's own "emailVerified" field: "true", "false" or "null".
    property string userFlag: SettingsActions.userEmailVerified()
    // The notice has something to say: the user's own field is not true.
    readonly property bool wanted: userFlag !== "true"
    readonly property int resendCooldown: 60000

    function logBuild() {
        AppServices.log("ResendVerificationEmail authService.user?.emailVerified: " + userFlag)
    }

    function resendVerification() {
        canResend = false
        mailer.resendVerificationEmail()
    }

    visible: wanted
    title: AppServices.tr("Email unverified")
    trailing: Component {
        SettingChip {
            objectName: "resendChip"
            text: notice.canResend ? AppServices.tr("Resend") : AppServices.tr("has been sent")
            outlined: notice.canResend
            onClicked: notice.resendVerification()
        }
    }

    onCanResendChanged: logBuild()
    Component.onCompleted: logBuild()

    Connections {
        target: notice.authService
        function onEmailVerifiedChanged() {
            notice.userFlag = SettingsActions.userEmailVerified()
            notice.logBuild()
        }
        function onCoinBalanceChanged() { notice.logBuild() }
    }

    AccountTask {
        id: mailer
        onFinished: timers.start(notice.resendCooldown)
    }

    OneShotTimers {
        id: timers
        onFired: notice.canResend = true
    }
}
