import QtQuick
import Talvora.Chat

// A row of a chat window's message list (see ChatFeedModel): as wide as the list, as high as what it shows
// (`view`). A row of a message keeps the message's markdown document with the feed while it shows it, also when the
// list pools the row and reuses it for another. A pooled whole-message row whose message is now shown a row per block
// (an answer that grew long) lets go of the document (`detached`): it would otherwise keep following the answer,
// laying out every block it gains, behind the rows that show it.
Item {
    id: row
    objectName: "chatFeedRow"

    // The model's row (the list's delegates mark them required).
    property int index: -1
    property string kind: ""
    property double messageKey: -1
    // The feed the list shows.
    property ChatFeedModel feedModel: null
    // What the row shows: the tips card, a separator or a bubble (or a part of one); null for a hidden message.
    property Item view: null
    // The last row of the list changed its height (an answer growing while it is laid out).
    signal lastRowResized()

    property double heldKey: -1
    // In the list's pool, waiting to be reused.
    property bool pooled: false
    // Pooled, and its message is shown by other rows now.
    property bool detached: false

    function hold() {
        if (kind === "message" && feedModel) {
            feedModel.retainDocument(messageKey)
            heldKey = messageKey
        }
    }
    function letGo() {
        if (heldKey >= 0 && feedModel)
            feedModel.releaseDocument(heldKey)
        heldKey = -1
    }

    width: ListView.view ? ListView.view.width : 0
    height: view ? view.height : 0
    onHeightChanged: {
        if (!pooled && ListView.view && index === ListView.view.count - 1)
            lastRowResized()
    }
    Component.onCompleted: hold()
    Component.onDestruction: letGo()
    ListView.onPooled: {
        letGo()
        pooled = true
        detached = kind === "message" && feedModel !== null && feedModel.rowsOfMessage(messageKey)[1] > 1
    }
    ListView.onReused: {
        pooled = false
        detached = false
        hold()
    }
    Connections {
        target: row.pooled && !row.detached ? row.feedModel : null
        function onMessageShownInParts(key) {
            if (key === row.messageKey)
                row.detached = true
        }
    }
}
