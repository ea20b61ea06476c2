import QtQuick 2.7

// A black frame with a bar along its top and content below it.
Rectangle {
    id: root

    property string name: ""
    property Component bar: null
    default property alias content: body.data
    readonly property alias barItem: barLoader.item

    implicitWidth: 1024
    implicitHeight: 768
    color: "black"

    Loader {
        id: barLoader
        width: parent.width
        height: window.style.defaultWidth + 1
        sourceComponent: root.bar
    }

    Item {
        id: body
        anchors.top: barLoader.bottom
        anchors.bottom: parent.bottom
        width: parent.width
    }
}
