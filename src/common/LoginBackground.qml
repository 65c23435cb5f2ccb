import QtQuick

// The background of the start-up gate and of the login page: the login picture, scaled to cover and centred,
// with the children laid over it.
Item {
    id: background
    objectName: "loginBackground"

    default property alias content: overlay.data

    Image {
        objectName: "loginBackgroundImage"
        anchors.fill: parent
        source: "qrc:/assets/images/bg_login.png"
        fillMode: Image.PreserveAspectCrop
        horizontalAlignment: Image.AlignHCenter
        verticalAlignment: Image.AlignVCenter
        clip: true
        smooth: true
        // Off the UI thread, and without mipmaps: the picture is soft, smooth scaling draws it alike, and building
        // the mipmaps of a full-window picture holds up the first frames for a few hundred milliseconds where the
        // renderer works on the CPU.
        asynchronous: true
    }

    Item {
        id: overlay
        anchors.fill: parent
    }
}
