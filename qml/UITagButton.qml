import QtQuick 2.7

// One tag of a tag flow: highlighted while selected.
Rectangle {
    id: root

    property alias text: caption.text
    property bool selected: false

    signal clicked()

    implicitWidth: caption.implicitWidth + window.style.margin * 1.5
    implicitHeight: caption.implicitHeight + window.style.margin / 2
    width: parent ? Math.min(implicitWidth, parent.width) : implicitWidth
    radius: 2
    color: "transparent"
    border.width: 1
    border.color: selected ? controller.settings.highlightColor : Qt.darker(controller.settings.foregroundColor, 3)

    Text {
        id: caption
        anchors.centerIn: parent
        width: Math.min(implicitWidth, root.width - window.style.margin)
        textFormat: Text.PlainText
        elide: Text.ElideRight
        color: root.selected ? controller.settings.highlightColor : controller.settings.foregroundColor
        font.family: mainFont.name
        font.pixelSize: window.style.defaultTextFontSize * 0.9
    }

    MouseArea {
        anchors.fill: parent
        onClicked: root.clicked()
    }
}
