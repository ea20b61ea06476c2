import QtQuick 2.7
import QtQuick.Controls 2.0

// A combo box drawn in the scheme's colours with a painted chevron.
ComboBox {
    id: root

    property bool showIndicator: true
    property int textHorizontalAlignment: Text.AlignLeft
    property color backgroundColor: "transparent"
    property color textColor: "white"

    padding: 0
    implicitHeight: window.style.defaultWidth * 0.75
    font.family: mainFont.name
    font.pixelSize: window.style.defaultTextFontSize

    background: Rectangle {
        radius: 2
        color: root.backgroundColor
        border.width: 1
        border.color: root.activeFocus ? controller.settings.highlightColor
                                       : Qt.darker(controller.settings.foregroundColor, 3)
    }

    contentItem: Text {
        leftPadding: window.style.margin
        rightPadding: root.indicator.width + window.style.margin
        text: root.displayText
        font: root.font
        color: root.textColor
        horizontalAlignment: root.textHorizontalAlignment
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    indicator: Canvas {
        id: chevron
        x: root.width - width - window.style.margin
        y: (root.height - height) / 2
        width: window.style.margin
        height: window.style.margin / 2
        visible: root.showIndicator
        onPaint: {
            var context = getContext("2d")
            context.reset()
            context.strokeStyle = root.textColor
            context.lineWidth = 1.5
            context.beginPath()
            context.moveTo(width / 8, 0)
            context.lineTo(width / 2, height / 2)
            context.lineTo(7 * width / 8, 0)
            context.stroke()
        }
        property bool pressed: root.pressed
        onPressedChanged: requestPaint()
        // A canvas keeps its picture: a new scheme must paint it again.
        property color strokeColor: root.textColor
        onStrokeColorChanged: requestPaint()
    }

    delegate: ItemDelegate {
        width: root.width
        highlighted: root.highlightedIndex === index
        contentItem: Text {
            text: root.textRole ? (Array.isArray(root.model) ? modelData[root.textRole] : model[root.textRole])
                                : modelData
            color: highlighted ? controller.settings.highlightColor : controller.settings.foregroundColor
            font: root.font
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            color: highlighted ? Qt.lighter(controller.settings.backgroundColor, 1.6)
                               : Qt.lighter(controller.settings.backgroundColor, 1.3)
        }
    }

    popup: Popup {
        y: root.height
        width: root.width
        implicitHeight: Math.min(contentItem.implicitHeight, window.height / 2)
        padding: 1
        contentItem: ListView {
            clip: true
            implicitHeight: contentHeight
            model: root.popup.visible ? root.delegateModel : null
            currentIndex: root.highlightedIndex
        }
        background: Rectangle {
            color: Qt.lighter(controller.settings.backgroundColor, 1.3)
            border.width: 1
            border.color: Qt.darker(controller.settings.foregroundColor, 3)
        }
    }
}
