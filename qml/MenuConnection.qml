import QtQuick 2.7
import Velmora 1.0

// The menu's connections page: the companion devices in reach. A click on
// a row makes it the active connection; the star keeps it as the favourite
// and the cross ends it.
Rectangle {
    id: root

    readonly property var connectionManager: controller.connectionManager
    readonly property real rowHeight: window.style.defaultWidth

    // The row's name: with the round-trip time while the connection is live.
    function title(connection) {
        if (connection.active && connection.latency > 0)
            return connection.name + " [" + Math.round(connection.latency) + " ms]"
        return connection.name
    }

    width: parent ? parent.width : 0
    height: window.height - window.style.defaultWidth + 1
    color: Qt.lighter(controller.settings.backgroundColor, 1.25)

    Text {
        objectName: "emptyText"
        x: window.style.margin
        height: root.rowHeight
        verticalAlignment: Text.AlignVCenter
        visible: connections.count === 0
        text: "No connections available"
        color: Qt.darker(controller.settings.foregroundColor, 1.5)
        font.family: mainFont.name
        font.pixelSize: window.style.defaultTextFontSize
    }

    UIListView {
        id: connections
        objectName: "connections"
        anchors.fill: parent
        model: root.connectionManager.connections

        delegate: Item {
            id: connectionRow
            readonly property var connection: modelData
            readonly property bool favorite: controller.settings.favorite !== ""
                                             && controller.settings.favorite === connection.name
            objectName: "connection_" + connection.name
            width: connections.width
            height: root.rowHeight

            MouseArea {
                anchors.fill: parent
                onClicked: root.connectionManager.activeConnection = connectionRow.connection
            }

            UIImage {
                id: kind
                anchors.left: parent.left
                anchors.leftMargin: window.style.margin
                anchors.verticalCenter: parent.verticalCenter
                width: window.style.defaultWidth * 0.5
                height: width
                imageSource: connectionRow.connection.type === Connection.Wireless ? "qrc:/icons/wifi.png"
                                                                          : "qrc:/icons/usb.png"
            }

            Text {
                objectName: "name"
                anchors.left: kind.right
                anchors.leftMargin: window.style.margin
                anchors.right: star.left
                anchors.rightMargin: window.style.margin
                anchors.verticalCenter: parent.verticalCenter
                elide: Text.ElideRight
                text: root.title(connectionRow.connection)
                color: root.connectionManager.activeConnection === connectionRow.connection
                       ? controller.settings.highlightColor : controller.settings.foregroundColor
                font.family: mainFont.name
                font.pixelSize: window.style.defaultTextFontSize
            }

            UIImageButton {
                id: star
                objectName: "star"
                anchors.right: cross.left
                anchors.verticalCenter: parent.verticalCenter
                width: root.rowHeight
                height: width
                enableDoubleClick: false
                imageSource: "qrc:/icons/star.png"
                imageColor: connectionRow.favorite ? controller.settings.highlightColor
                                         : Qt.darker(controller.settings.foregroundColor, 2)
                onClicked: controller.settings.favorite = connectionRow.favorite ? "" : connectionRow.connection.name
            }

            UIImageButton {
                id: cross
                objectName: "cross"
                anchors.right: parent.right
                anchors.rightMargin: window.style.margin / 2
                anchors.verticalCenter: parent.verticalCenter
                width: connectionRow.connection.active ? root.rowHeight : 0
                height: root.rowHeight
                visible: connectionRow.connection.active
                enableDoubleClick: false
                imageSource: "qrc:/icons/cross.png"
                onClicked: connectionRow.connection.terminate()
            }

            Rectangle {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.leftMargin: window.style.margin
                height: 1
                color: Qt.darker(controller.settings.foregroundColor, 3)
            }
        }
    }
}
