import QtQuick 2.7

// A vertical wheel strip: the touch height sets the value, 0 at the bottom
// and 1 at the top, or -1 to +1 around the centre for a sticky wheel, which
// springs back to 0 when let go.
Rectangle {
    id: root

    property bool sticky: false
    property real value: 0
    property string label: ""
    property string fontName: mainFont.name
    property string fontStyleName: ""
    property color highlightColor: controller.settings.highlightColor
    readonly property real handlePosition: sticky ? 2 + (height - 4) * (1 - value) / 2
                                                  : 2 + (height - 4) * (1 - value)

    signal updateValue(real value)

    function valueAt(y) {
        var v = Math.max(0, Math.min(1, (height - y) / height))
        return sticky ? 2 * v - 1 : v
    }

    color: Qt.darker(controller.settings.backgroundColor, 1.3)
    border.width: 1
    border.color: Qt.darker(controller.settings.foregroundColor, 3)
    radius: 2

    // The centre line of a sticky wheel, where it rests.
    Rectangle {
        anchors.horizontalCenter: parent.horizontalCenter
        width: parent.width / 2
        height: 1
        y: root.height / 2
        color: Qt.darker(controller.settings.foregroundColor, 2)
        visible: root.sticky
    }

    Rectangle {
        objectName: "handle"
        x: 2
        width: parent.width - 4
        height: Math.max(4, window.style.margin / 2)
        y: root.handlePosition - height / 2
        radius: 2
        color: area.pressed ? root.highlightColor : controller.settings.foregroundColor
    }

    Text {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.bottom
        anchors.topMargin: 2
        text: root.label
        color: Qt.darker(controller.settings.foregroundColor, 1.5)
        font.family: root.fontName
        font.styleName: root.fontStyleName
        font.pixelSize: window.style.defaultTextFontSize * 0.8
    }

    MultiPointTouchArea {
        id: area
        property bool pressed: false
        anchors.fill: parent
        maximumTouchPoints: 1
        mouseEnabled: true
        onPressed: {
            pressed = true
            root.updateValue(root.valueAt(touchPoints[0].y))
        }
        onUpdated: root.updateValue(root.valueAt(touchPoints[0].y))
        onReleased: {
            pressed = false
            if (root.sticky)
                root.updateValue(0)
        }
        onCanceled: {
            pressed = false
            if (root.sticky)
                root.updateValue(0)
        }
    }
}
