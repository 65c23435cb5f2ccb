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
        mipmap: true
        asynchronous: true
    }

    Item {
        id: overlay
        anchors.fill: parent
    }
}
