import QtQuick 2.7

// The square face of a panel button: its value label, filled with the
// highlight colour while lit.
Rectangle {
    id: root

    property alias text: label.text
    property bool lit: false
    property bool active: false
    property real fontScale: 0.85

    height: width
    radius: 2
    color: lit ? controller.settings.highlightColor : "transparent"
    border.width: 1
    border.color: active ? controller.settings.highlightColor : Qt.darker(controller.settings.foregroundColor, 1.5)

    Text {
        id: label
        anchors.fill: parent
        anchors.margins: 1
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        fontSizeMode: Text.HorizontalFit
        minimumPixelSize: 6
        color: root.lit ? controller.settings.backgroundColor : controller.settings.foregroundColor
        font.family: mainFont.name
        font.pixelSize: window.style.defaultTextFontSize * root.fontScale
        font.capitalization: Font.AllUppercase
    }
}
