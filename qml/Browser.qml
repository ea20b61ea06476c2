import QtQuick 2.7

// The patch browser that slides over the panels: banks, patches and the tag
// filter side by side. Clicks never reach the panels underneath.
Rectangle {
    id: root

    property bool showFilter: true

    color: Qt.lighter(controller.settings.backgroundColor, 1.15)
    clip: true

    MouseArea {
        anchors.fill: parent
        onWheel: wheel.accepted = true
    }

    Row {
        id: row
        anchors.fill: parent
        anchors.margins: window.style.margin
        spacing: window.style.margin

        readonly property real free: width - spacing * (root.showFilter ? 2 : 1)

        BrowserBank {
            objectName: "browserBank"
            width: row.free * (root.showFilter ? 0.275 : 0.3)
            height: row.height
        }

        BrowserPatch {
            objectName: "browserPatch"
            width: row.free * (root.showFilter ? 0.525 : 0.7)
            height: row.height
        }

        Loader {
            active: root.showFilter
            width: row.free * 0.2
            height: row.height
            sourceComponent: BrowserFilter {
                objectName: "browserFilter"
            }
        }
    }
}
