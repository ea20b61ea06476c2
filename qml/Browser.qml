import QtQuick 2.7

// The patch browser that slides over the panels; this placeholder covers
// them and swallows their clicks.
Rectangle {
    color: Qt.lighter(controller.settings.backgroundColor, 1.15)
    clip: true

    MouseArea {
        anchors.fill: parent
    }
}
