import QtQuick 2.7
import QtQuick.Controls 2.0

// A field of the display bar: a small caption above its value. Checking a
// field with a popup delegate opens that popup below it.
UIDisplayItem {
    id: root

    property bool interactive: true
    property bool pressed: area.pressed
    property Component popupDelegate: null
    property alias label: labelText
    property alias value: valueText
    readonly property alias popup: popup

    signal clicked()

    checkable: false
    paintedWidth: Math.max(labelText.implicitWidth, valueText.implicitWidth) + window.style.margin
    implicitWidth: paintedWidth
    implicitHeight: window.style.defaultWidth

    onCheckedChanged: {
        if (checked && popupDelegate)
            popup.open()
        else if (!checked)
            popup.close()
    }

    Rectangle {
        anchors.fill: parent
        radius: 2
        color: root.checked || root.pressed ? Qt.lighter(controller.settings.backgroundColor, 1.6)
                                            : "transparent"
    }

    Text {
        id: labelText
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: window.style.margin / 2
        y: window.style.margin / 2
        elide: Text.ElideRight
        color: Qt.darker(controller.settings.foregroundColor, 1.5)
        font.family: mainFont.name
        font.pixelSize: window.style.defaultTextFontSize * 0.8
        font.capitalization: Font.AllUppercase
    }

    Text {
        id: valueText
        anchors.left: labelText.left
        anchors.right: parent.right
        anchors.top: labelText.bottom
        elide: Text.ElideRight
        color: root.checked ? controller.settings.highlightColor : controller.settings.foregroundColor
        font.family: mainFont.name
        font.pixelSize: window.style.defaultTextFontSize * 1.3
    }

    MouseArea {
        id: area
        anchors.fill: parent
        enabled: root.interactive
        onReleased: {
            if (!containsMouse)
                return
            root.clicked()
            if (root.checkable)
                root.checked = !root.checked
        }
    }

    Popup {
        id: popup
        y: root.height
        padding: 1
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
        contentItem: Loader {
            sourceComponent: root.popupDelegate
        }
        background: Rectangle {
            color: Qt.lighter(controller.settings.backgroundColor, 1.3)
            border.width: 1
            border.color: Qt.darker(controller.settings.foregroundColor, 3)
        }
        onClosed: root.checked = false
    }
}
