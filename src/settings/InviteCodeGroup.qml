import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Talvora.Common
import Talvora.Settings

// The "Invite Code" group: a spinner row until the backend has answered, "No Invite Code" for an empty answer,
// otherwise one row per code: a used code struck through with "Used", an unused one with the "Copy" chip.
SettingGroup {
    id: group
    objectName: "inviteCodeGroup"

    readonly property InviteCodeQuery query: InviteCodeQuery {}

    // Asks again. `fresh`: the group starts over with the spinner; otherwise it keeps its codes until the answer.
    function reload(fresh) {
        query.start(fresh)
    }

    title: "Invite Code"

    SettingRow {
        objectName: "inviteCodeSpinnerRow"
        visible: !group.query.answered
        iconView: Component {
            BusyIndicator {
                objectName: "inviteCodeSpinner"
                padding: 0
                running: true
                Material.accent: "#9EA2AE"
            }
        }
        valueExpands: true
    }

    SettingRow {
        objectName: "noInviteCodeRow"
        visible: group.query.answered && group.query.codes.length === 0
        value: AppServices.tr("No Invite Code")
        valueExpands: true
    }

    Repeater {
        objectName: "inviteCodeRepeater"
        model: group.query.answered ? group.query.codes : []

        SettingRow {
            id: codeRow
            required property var modelData
            readonly property string code: modelData.code
            readonly property bool used: modelData.used === true

            objectName: "inviteCodeRow_" + code
            iconView: Component {
                Icon {
                    code: 0xF026E
                    size: 20
                    color: codeRow.used ? "#C5C8D0" : Theme.link
                }
            }
            title: code
            struck: used
            value: used ? AppServices.tr("Used") : ""
            trailing: used ? null : copyChip

            Component {
                id: copyChip

                SettingChip {
                    objectName: "copyChip"
                    text: AppServices.tr("Copy")
                    onClicked: SettingsActions.copyInviteCode(codeRow.code)
                }
            }
        }
    }
}
