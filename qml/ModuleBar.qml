import QtQuick 2.7

// The bar along a module's top: the module's name in thin letters, then
// whatever the module puts to its right.
Rectangle {
    id: root

    property alias label: labelText.text
    default property alias content: rest.data
    readonly property alias labelItem: labelText

    signal logoClicked()

    color: controller.settings.backgroundColor

    Text {
        id: labelText
        anchors.left: parent.left
        anchors.leftMargin: window.style.margin
        anchors.verticalCenter: parent.verticalCenter
        height: parent.height - 1
        // A tenth of the bar at most: a narrow window keeps its room for
        // the fields.
        width: Math.min(naturalWidth.width, 0.1 * root.width)
        verticalAlignment: Text.AlignVCenter
        fontSizeMode: Text.Fit
        color: controller.settings.foregroundColor
        font.family: "Roboto"
        font.styleName: "Thin"
        font.pixelSize: window.mmToPx !== undefined ? window.mmToPx(12) : window.style.defaultWidth

        MouseArea {
            anchors.fill: parent
            onClicked: root.logoClicked()
        }

        TextMetrics {
            id: naturalWidth
            font: labelText.font
            text: labelText.text
        }
    }

    Item {
        id: rest
        anchors.left: labelText.right
        anchors.leftMargin: window.style.margin
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: line.top
    }

    Rectangle {
        id: line
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: "black"
    }
}
