import QtQuick 2.7

// The about page: the program's version and credits.
Rectangle {
    width: parent ? parent.width : 0
    height: window.height - window.style.defaultWidth + 1
    color: Qt.lighter(controller.settings.backgroundColor, 1.25)

    Text {
        anchors.fill: parent
        anchors.margins: 2 * window.style.margin
        text: controller.about
        wrapMode: Text.WordWrap
        color: controller.settings.foregroundColor
        font.family: mainFont.name
        font.pixelSize: window.style.defaultTextFontSize
    }
}
