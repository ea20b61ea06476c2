import QtQuick 2.7

// A modal box over the whole window: a message in the highlight colour and
// the dialog's own content below it.
Rectangle {
    id: root

    property string text
    default property alias content: column.data

    anchors.fill: parent
    color: Qt.rgba(0, 0, 0, 0.8)
    z: 1000

    // Nothing under the dialog takes a touch or a click while it is open.
    MultiPointTouchArea {
        anchors.fill: parent
    }
    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        onWheel: wheel.accepted = true
    }

    Rectangle {
        anchors.centerIn: parent
        width: parent.width / 2
        height: column.implicitHeight + 4 * window.style.margin
        radius: 5
        color: controller.settings.backgroundColor

        Column {
            id: column
            x: 2 * window.style.margin
            y: 2 * window.style.margin
            width: parent.width - 4 * window.style.margin
            spacing: 2 * window.style.margin

            // Alerts carry patch, bank and device names: never markup.
            Text {
                objectName: "dialogText"
                width: parent.width
                text: root.text
                textFormat: Text.PlainText
                visible: text !== ""
                wrapMode: Text.WordWrap
                color: controller.settings.highlightColor
                font.family: mainFont.name
                font.pixelSize: 1.5 * window.style.defaultTextFontSize
            }
        }
    }
}
