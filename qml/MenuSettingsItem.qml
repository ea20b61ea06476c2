import QtQuick 2.7

// One row of the settings page: its label (and an optional value) on top,
// its controls below. A control may name the row itself (`rowLabel`) and
// give the value text (`rowValue`). A hidden row takes no room.
Item {
    id: root

    property string label
    property bool shown: true
    property alias control: controls.sourceComponent
    readonly property alias controlItem: controls.item

    readonly property string labelText: controls.item && controls.item.rowLabel !== undefined
                                        ? controls.item.rowLabel : label
    readonly property string valueText: controls.item && controls.item.rowValue !== undefined
                                        ? controls.item.rowValue : ""

    visible: shown
    height: shown ? header.height + controls.height + 3 * window.style.margin : 0

    Item {
        id: header
        y: window.style.margin
        width: parent.width
        height: labelItem.implicitHeight

        Text {
            id: labelItem
            objectName: "rowLabel"
            anchors.left: parent.left
            anchors.right: valueItem.left
            anchors.rightMargin: window.style.margin
            text: root.labelText
            elide: Text.ElideRight
            color: Qt.darker(controller.settings.foregroundColor, 1.5)
            font.family: mainFont.name
            font.pixelSize: window.style.defaultTextFontSize
        }

        Text {
            id: valueItem
            objectName: "rowValue"
            anchors.right: parent.right
            text: root.valueText
            color: Qt.darker(controller.settings.foregroundColor, 1.5)
            font.family: mainFont.name
            font.pixelSize: window.style.defaultTextFontSize
        }
    }

    Loader {
        id: controls
        anchors.top: header.bottom
        anchors.topMargin: window.style.margin
        width: parent.width
        active: root.shown
    }

    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        visible: root.shown
        color: Qt.darker(controller.settings.backgroundColor, 1.2)
    }
}
