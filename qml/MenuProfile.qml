import QtQuick 2.7

// The profile page: the account comes with the browser screens.
Rectangle {
    width: parent ? parent.width : 0
    height: 3 * window.style.defaultWidth
    color: Qt.lighter(controller.settings.backgroundColor, 1.25)

    Text {
        anchors.centerIn: parent
        text: "Profile"
        color: Qt.darker(controller.settings.foregroundColor, 1.5)
        font.family: mainFont.name
        font.pixelSize: window.style.defaultTextFontSize
    }
}
