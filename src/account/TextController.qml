import QtQml

// The text behind one kind of field. Fields on different faces of a page share one controller, so text typed on
// one face is there on the other.
QtObject {
    property string text: ""
}
