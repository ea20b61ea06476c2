import QtQuick 2.7

// The narrow bar at the left: the menu button on top, page icons below it,
// a drag grip at the foot. Swipes on its free area open and close the menu.
Rectangle {
    id: root

    property bool showDragIcon: true
    property bool allowDrag: true
    property alias model: pages.model
    property alias currentIndex: pages.currentIndex
    // Children of the bar go to its foot, above the drag grip.
    default property alias bottomContent: bottom.data

    signal dragEnded()
    signal open()
    signal close()
    signal toggle()
    signal clicked()
    signal selected(int index)
    signal dragged(real x)

    color: controller.settings.backgroundColor

    UISwipeArea {
        anchors.fill: parent
        onSwipe: {
            if (direction === "right")
                root.open()
            else if (direction === "left")
                root.close()
        }
    }

    Rectangle {
        id: menuButton
        anchors.top: parent.top
        anchors.horizontalCenter: parent.horizontalCenter
        width: window.style.defaultWidth
        height: window.style.defaultWidth
        color: menuArea.pressed ? controller.settings.foregroundColor : "transparent"

        Column {
            anchors.centerIn: parent
            spacing: 4
            Repeater {
                model: 3
                Rectangle {
                    width: window.style.margin * 1.5
                    height: 2
                    radius: 1
                    color: menuArea.pressed ? controller.settings.backgroundColor
                                            : controller.settings.foregroundColor
                }
            }
        }

        MouseArea {
            id: menuArea
            anchors.fill: parent
            onClicked: root.toggle()
        }
    }

    ListView {
        id: pages
        anchors.top: menuButton.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        height: count * window.style.defaultWidth
        interactive: false
        delegate: UIImageButton {
            width: window.style.defaultWidth
            height: window.style.defaultWidth
            imageSource: modelData
            checked: ListView.isCurrentItem
            enableDoubleClick: false
            onClicked: {
                pages.currentIndex = index
                root.clicked()
                root.selected(index)
            }
        }
    }

    Column {
        id: bottom
        anchors.bottom: dragIcon.visible ? dragIcon.top : parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
    }

    UIDragIcon {
        id: dragIcon
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        visible: root.showDragIcon
        enabled: root.allowDrag
        onMoved: if (root.allowDrag) root.dragged(windowX)
        onClicked: root.toggle()
        onReleased: root.dragEnded()
    }

    Rectangle {
        anchors.left: parent.left
        width: 1
        height: parent.height
        color: "black"
    }

    Rectangle {
        anchors.right: parent.right
        width: 1
        height: parent.height
        color: "black"
    }
}
