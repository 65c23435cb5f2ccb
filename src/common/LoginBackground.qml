import QtQuick

// The background of the start-up gate and of the login page: the login picture, scaled to cover and centred,
// with the children laid over it.
//
// The picture is decoded off the UI thread, without mipmaps (it is soft: smooth scaling draws it alike), and no larger
// than it is drawn: to cover the background at the screen's pixel ratio, rounded up to an eighth of the picture's own
// size and never beyond it. Decoded whole it is 9 MB, whose upload holds up the frame that first draws it for tens of
// milliseconds where the renderer works on the CPU. The gate and the login page ask for the same size, so they share
// one decoded picture. When the background grows past what was decoded, the larger picture is decoded beside the one
// drawn, which stays until the larger one is ready; it never shrinks.
Item {
    id: background
    objectName: "loginBackground"

    default property alias content: overlay.data

    readonly property url pictureSource: "qrc:/assets/images/bg_login.png"
    // The picture's own size in pixels.
    readonly property size pictureOwnSize: Qt.size(1920, 1200)
    // The picture is decoded and drawn.
    readonly property bool pictureReady: picture.status === Image.Ready
    // The eighths of the picture's own size decoded or being decoded (0 until the background has a size).
    property int decodedEighths: 0

    function eighthsToCover() {
        const ratio = Screen.devicePixelRatio > 0 ? Screen.devicePixelRatio : 1
        const cover = Math.max(width * ratio / pictureOwnSize.width, height * ratio / pictureOwnSize.height)
        return Math.min(8, Math.ceil(cover * 8 - 1e-6))
    }

    // The size to ask for: QML scales it by the screen's pixel ratio, and the fill mode covers it.
    function requestSize(eighths) {
        const ratio = Screen.devicePixelRatio > 0 ? Screen.devicePixelRatio : 1
        return Qt.size(Math.round(pictureOwnSize.width * eighths / 8) / ratio,
                       Math.round(pictureOwnSize.height * eighths / 8) / ratio)
    }

    // Asks `image` for the picture at `eighths` of its own size (the size first, so that it is asked for once).
    function ask(image, eighths) {
        image.sourceSize = requestSize(eighths)
        image.source = pictureSource
    }

    function fit() {
        if (width <= 0 || height <= 0)
            return
        const eighths = eighthsToCover()
        if (eighths <= decodedEighths)
            return
        const first = decodedEighths === 0
        decodedEighths = eighths
        ask(first ? picture : larger, eighths)
    }

    onWidthChanged: fit()
    onHeightChanged: fit()
    Component.onCompleted: fit()

    Image {
        id: picture
        objectName: "loginBackgroundImage"
        anchors.fill: parent
        fillMode: Image.PreserveAspectCrop
        horizontalAlignment: Image.AlignHCenter
        verticalAlignment: Image.AlignVCenter
        clip: true
        smooth: true
        asynchronous: true
    }

    // A larger picture on its way. Once it is decoded, the drawn picture asks for its size and finds it in the image
    // cache at once; this one lets go of it afterwards.
    Image {
        id: larger
        visible: false
        fillMode: Image.PreserveAspectCrop
        asynchronous: true
        onStatusChanged: {
            const wanted = background.requestSize(background.decodedEighths)
            if (status !== Image.Ready || sourceSize.width !== wanted.width || sourceSize.height !== wanted.height)
                return
            const shown = background.decodedEighths
            background.ask(picture, shown)
            Qt.callLater(() => {
                if (background.decodedEighths === shown)
                    larger.source = ""
            })
        }
    }

    Item {
        id: overlay
        anchors.fill: parent
    }
}
