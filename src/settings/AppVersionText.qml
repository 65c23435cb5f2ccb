import QtQuick
import QtQuick.Controls
import Talvora.Common
import Talvora.Settings

// The program's version followed by its build number in parentheses, e.g. "1.2.0(7)", centred and grey.
Label {
    id: versionText
    objectName: "appVersionText"

    readonly property AppCoreService appService: AppServices.appCore

    text: appService ? appService.version + "(" + appService.buildNumber + ")" : ""
    horizontalAlignment: Text.AlignHCenter
    font.pixelSize: 12
    color: Theme.textSecondary
}
