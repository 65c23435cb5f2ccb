import QtQuick
import QtQuick.Dialogs
import Talvora.Common

// The save-file dialog of a picture's "Save", made and opened by QuickSaveFileChooser: it opens in `startFolder`
// proposing `proposedName`, and tells `answer` what the user chose.
FileDialog {
    id: dialog
    objectName: "saveFileDialog"

    property string proposedName
    property url startFolder
    property QtObject answer: null

    title: AppServices.tr("Save")
    acceptLabel: AppServices.tr("Save")
    fileMode: FileDialog.SaveFile
    currentFolder: startFolder
    selectedFile: startFolder.toString() + "/" + encodeURIComponent(proposedName)

    onAccepted: {
        if (answer)
            answer.choose(selectedFile)
    }
    onRejected: {
        if (answer)
            answer.cancel()
    }
}
