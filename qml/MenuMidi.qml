import QtQuick 2.7

// The menu's MIDI page: the input and the output ports, each with its
// activity lamp; a click on a row switches the port on or off.
Rectangle {
    id: root

    readonly property var midiManager: controller.midiManager
    readonly property real rowHeight: window.style.defaultWidth

    width: parent ? parent.width : 0
    height: window.height - window.style.defaultWidth + 1
    color: Qt.lighter(controller.settings.backgroundColor, 1.25)

    Component {
        id: section

        Column {
            id: list
            property string title
            property var devices: []
            property string emptyText
            property string icon
            width: root.width

            Text {
                x: window.style.margin
                height: root.rowHeight * 0.75
                verticalAlignment: Text.AlignBottom
                text: list.title
                color: controller.settings.highlightColor
                font.family: titleFont.name
                font.pixelSize: window.style.defaultTextFontSize
            }

            Text {
                objectName: "emptyText"
                x: window.style.margin
                height: root.rowHeight
                verticalAlignment: Text.AlignVCenter
                visible: list.devices.length === 0
                text: list.emptyText
                color: Qt.darker(controller.settings.foregroundColor, 1.5)
                font.family: mainFont.name
                font.pixelSize: window.style.defaultTextFontSize
            }

            Repeater {
                model: list.devices

                Item {
                    objectName: "device_" + modelData.name
                    width: list.width
                    height: root.rowHeight

                    UIImage {
                        id: lamp
                        objectName: "lamp"
                        anchors.left: parent.left
                        anchors.leftMargin: window.style.margin
                        anchors.verticalCenter: parent.verticalCenter
                        width: window.style.defaultWidth * 0.5
                        height: width
                        imageSource: list.icon
                        imageColor: modelData.activity ? controller.settings.highlightColor
                                                       : controller.settings.foregroundColor
                    }

                    Text {
                        anchors.left: lamp.right
                        anchors.leftMargin: window.style.margin
                        anchors.right: check.left
                        anchors.rightMargin: window.style.margin
                        anchors.verticalCenter: parent.verticalCenter
                        elide: Text.ElideRight
                        text: modelData.name
                        color: controller.settings.foregroundColor
                        font.family: mainFont.name
                        font.pixelSize: window.style.defaultTextFontSize
                    }

                    UIImage {
                        id: check
                        objectName: "check"
                        anchors.right: parent.right
                        anchors.rightMargin: window.style.margin
                        anchors.verticalCenter: parent.verticalCenter
                        width: window.style.defaultWidth * 0.5
                        height: width
                        imageSource: "qrc:/icons/check.png"
                        imageColor: modelData.active ? controller.settings.highlightColor
                                                     : Qt.darker(controller.settings.foregroundColor, 3)
                        opacity: modelData.active ? 1.0 : 0.4
                    }

                    Rectangle {
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.bottom: parent.bottom
                        anchors.leftMargin: window.style.margin
                        height: 1
                        color: Qt.darker(controller.settings.foregroundColor, 3)
                    }

                    MouseArea {
                        anchors.fill: parent
                        onClicked: modelData.active = !modelData.active
                    }
                }
            }
        }
    }

    Flickable {
        anchors.fill: parent
        contentHeight: lists.height
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: lists
            width: root.width

            Loader {
                objectName: "inputs"
                sourceComponent: section
                onLoaded: {
                    item.title = "INPUTS"
                    item.emptyText = "No input devices"
                    item.icon = "qrc:/icons/in.png"
                    item.devices = Qt.binding(function() { return root.midiManager.inputDevices })
                }
            }

            Loader {
                objectName: "outputs"
                sourceComponent: section
                onLoaded: {
                    item.title = "OUTPUTS"
                    item.emptyText = "No output devices"
                    item.icon = "qrc:/icons/out.png"
                    item.devices = Qt.binding(function() { return root.midiManager.outputDevices })
                }
            }
        }
    }
}
