import QtQuick 2.7
import QtQuick.Controls 2.0

// The settings page's slider: a thin track in the scheme's colours. It
// reports nothing until it is complete (`ready`), so that building the page
// never writes the value it was given back to the settings.
Slider {
    id: root

    property bool ready: false
    signal valueEdited(real value)

    implicitHeight: window.style.defaultWidth * 0.6
    padding: 0
    leftPadding: handleItem.width / 2
    rightPadding: handleItem.width / 2

    onValueChanged: if (ready) valueEdited(value)
    Component.onCompleted: ready = true

    background: Item {
        x: root.leftPadding
        width: root.availableWidth
        height: root.height

        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width
            height: 2
            radius: 1
            color: Qt.darker(controller.settings.foregroundColor, 3)
        }

        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: root.visualPosition * parent.width
            height: 2
            radius: 1
            color: controller.settings.highlightColor
        }
    }

    handle: Rectangle {
        id: handleItem
        x: root.leftPadding + root.visualPosition * root.availableWidth - width / 2
        y: (root.height - height) / 2
        width: window.style.margin * 1.5
        height: width
        radius: width / 2
        color: root.pressed ? controller.settings.highlightColor : controller.settings.foregroundColor
    }
}
