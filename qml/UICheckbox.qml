import QtQuick 2.7

// A check box with its label; a click flips `checked`, then emits `clicked`.
Item {
    id: root

    property bool checked: false
    property alias label: text

    signal clicked()

    implicitWidth: box.width + window.style.margin + text.implicitWidth
    implicitHeight: window.style.defaultWidth * 0.6

    Rectangle {
        id: box
        anchors.verticalCenter: parent.verticalCenter
        width: window.style.defaultWidth * 0.4
        height: width
        radius: 3
        color: "transparent"
        border.width: 1
        border.color: root.checked ? controller.settings.highlightColor : controller.settings.foregroundColor

        Rectangle {
            anchors.fill: parent
            anchors.margins: 4
            radius: 2
            color: controller.settings.highlightColor
            visible: root.checked
        }
    }

    Text {
        id: text
        anchors.left: box.right
        anchors.leftMargin: window.style.margin
        anchors.verticalCenter: parent.verticalCenter
        color: controller.settings.foregroundColor
        font.family: mainFont.name
        font.pixelSize: window.style.defaultTextFontSize
    }

    MouseArea {
        anchors.fill: parent
        onClicked: {
            root.checked = !root.checked
            root.clicked()
        }
    }
}
