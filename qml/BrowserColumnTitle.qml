import QtQuick 2.7

// The caption over a browser column, with a rule below it.
Item {
    id: root

    property alias text: caption.text
    default property alias content: extra.data

    width: parent ? parent.width : 0
    height: window.style.defaultWidth * 0.6

    Text {
        id: caption
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        textFormat: Text.PlainText
        color: Qt.darker(controller.settings.foregroundColor, 1.4)
        font.family: titleFont.name
        font.pixelSize: window.style.defaultTextFontSize
    }

    Item {
        id: extra
        anchors.left: caption.right
        anchors.leftMargin: window.style.margin / 2
        anchors.right: parent.right
        height: parent.height
    }

    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: Qt.darker(controller.settings.foregroundColor, 3)
    }
}
