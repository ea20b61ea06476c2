import QtQuick 2.7

// A row with a label on the left, a value on the right and a separator.
Item {
    id: root

    property real margins: window.style.margin
    property bool showSeparator: true
    property alias label: labelText
    property alias value: valueText
    property alias textColor: labelText.color

    signal clicked()

    implicitHeight: window.style.defaultWidth
    implicitWidth: labelText.implicitWidth + valueText.implicitWidth + 3 * margins

    Text {
        id: labelText
        anchors.left: parent.left
        anchors.leftMargin: root.margins
        anchors.verticalCenter: parent.verticalCenter
        color: controller.settings.foregroundColor
        font.family: mainFont.name
        font.pixelSize: window.style.defaultTextFontSize
    }

    Text {
        id: valueText
        anchors.right: parent.right
        anchors.rightMargin: root.margins
        anchors.left: labelText.right
        anchors.leftMargin: root.margins
        anchors.verticalCenter: parent.verticalCenter
        horizontalAlignment: Text.AlignRight
        elide: Text.ElideLeft
        color: Qt.darker(labelText.color, 1.4)
        font.family: mainFont.name
        font.pixelSize: window.style.defaultTextFontSize
    }

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        color: Qt.darker(controller.settings.foregroundColor, 3)
        visible: root.showSeparator
    }

    MouseArea {
        anchors.fill: parent
        onClicked: root.clicked()
    }
}
