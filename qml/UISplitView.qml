import QtQuick 2.7

// A vertical split: the top part above a handle, the bottom part below it.
// A click on the handle opens the bottom part to `maximumHeight` or closes
// it to `minimumHeight`.
Item {
    id: root

    property Component topItem
    property Component bottomItem
    property bool fullscreen: false
    property real maximumHeight: height / 2
    property real minimumHeight: 0
    property color handleBackgroundColor: Qt.lighter(controller.settings.backgroundColor, 1.3)
    property real handleHeight: window.style.margin
    property real topItemHeight: height - handleHeight - bottomHeight
    property real bottomHeight: minimumHeight

    function open() {
        bottomHeight = maximumHeight
        fullscreen = true
    }

    function close() {
        bottomHeight = minimumHeight
        fullscreen = false
    }

    function toggle() {
        if (bottomHeight > maximumHeight / 2)
            close()
        else
            open()
    }

    Behavior on bottomHeight {
        NumberAnimation { duration: 200; easing.type: Easing.OutQuad }
    }

    // The top part squeezed to nothing would otherwise draw over what lies
    // above the split and take its clicks.
    Loader {
        id: top
        width: parent.width
        height: Math.max(0, root.topItemHeight)
        sourceComponent: root.topItem
        clip: true
        visible: height > 0
    }

    Rectangle {
        id: handle
        y: top.height
        width: parent.width
        height: root.handleHeight
        color: handleArea.pressed ? "white" : root.handleBackgroundColor

        Rectangle {
            anchors.centerIn: parent
            width: window.style.defaultWidth
            height: 2
            radius: 1
            color: handleArea.pressed ? root.handleBackgroundColor : controller.settings.foregroundColor
            opacity: 0.6
        }

        MouseArea {
            id: handleArea
            anchors.fill: parent
            onClicked: root.toggle()
        }
    }

    Loader {
        y: handle.y + handle.height
        width: parent.width
        height: root.bottomHeight
        sourceComponent: root.bottomItem
        clip: true
    }
}
