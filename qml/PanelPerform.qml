import QtQuick 2.7

// The performance area below the panels (keyboard or chord pads); this
// placeholder only keeps the place and the full-screen flag.
Rectangle {
    property bool fullscreen: false
    color: Qt.darker(controller.settings.backgroundColor, 1.2)
}
