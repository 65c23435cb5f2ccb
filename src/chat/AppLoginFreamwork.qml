import QtQuick

// The login frame: the login page or the window frame, with the server notice above both.
Item {
    id: framework
    objectName: "appLoginFreamwork"
}
