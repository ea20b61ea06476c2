import QtQuick 2.7

Rectangle {
    color: "#222222"

    Text {
        anchors.centerIn: parent
        text: "Korvo"
        color: "#dddddd"
        font.pixelSize: 48
    }
}
