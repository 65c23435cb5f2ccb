import QtQuick
import QtQuick.Controls
import Talvora.Common
import Talvora.Settings

// The "Coin Balance" group: the balance with the "Check In" chip (shown while the check-in is offered) and, while the
// address is unverified, the verification notice (a new one each time it comes back).
SettingGroup {
    id: group
    objectName: "coinGroup"

    readonly property AuthService authService: AppServices.auth
    readonly property bool emailVerified: authService ? authService.emailVerified : false

    title: "Coin Balance"

    SettingRow {
        objectName: "coinBalanceRow"
        iconView: Component {
            Icon {
                code: 0xF58F
                size: 20
                color: "#F2A93B"
            }
        }
        title: group.authService ? String(group.authService.coinBalance) : "0"
        trailing: Component {
            SettingChip {
                objectName: "checkInChip"
                visible: group.authService ? group.authService.canCheckIn : false
                text: AppServices.tr("Check In")
                onClicked: AccountActions.checkToGetCoin()
            }
        }
    }

    Loader {
        objectName: "resendVerificationPlace"
        active: !group.emailVerified
        visible: active && item !== null && item.wanted
        height: visible ? item.implicitHeight : 0
        sourceComponent: ResendVerificationEmail {}
    }
}
