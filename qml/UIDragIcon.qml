import QtQuick 2.7

// The grip at the foot of the navigation bar: three short bars.
Item {
    id: root

    property alias pressed: area.pressed

    signal clicked()
    signal released()
    // While held: the pointer's x in the window.
    signal moved(real windowX)

    implicitWidth: window.style.defaultWidth
    implicitHeight: window.style.defaultWidth

    Column {
        anchors.centerIn: parent
        spacing: 3
        Repeater {
            model: 3
            Rectangle {
                width: window.style.margin
                height: 2
                radius: 1
                color: area.pressed ? controller.settings.highlightColor : controller.settings.foregroundColor
            }
        }
    }

    MouseArea {
        id: area
        anchors.fill: parent
        onClicked: root.clicked()
        onReleased: root.released()
        onPositionChanged: root.moved(mapToItem(null, mouse.x, mouse.y).x)
    }
}
