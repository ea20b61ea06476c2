import QtQuick 2.7
import QtQuick.Controls 2.0

// A clipped list with an optional scroll bar.
ListView {
    id: root

    property bool scrollbarVisible: false

    clip: true
    boundsBehavior: Flickable.StopAtBounds

    ScrollBar.vertical: ScrollBar {
        visible: root.scrollbarVisible
        policy: root.contentHeight > root.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
        contentItem: Rectangle {
            implicitWidth: 4
            radius: 2
            color: Qt.darker(controller.settings.foregroundColor, 2)
        }
    }
}
