import QtQuick 2.7

// A vertical fader: the handle follows the touch. Bipolar faders show their
// value from -1 to 1 and mark the centre.
Operator {
    id: root

    property bool minusOneToPlusOne: false
    readonly property real trackY: track.y
    readonly property real trackHeight: track.height

    function positionAt(y) {
        var v = ((1 - (y - track.y) / track.height) - 0.05) / 0.9
        v = Math.max(0, Math.min(1, v))
        if (quantized && steps > 1)
            v = Math.round(v * (steps - 1)) / (steps - 1)
        return v
    }

    touchEnabled: true
    steps: 2
    width: 0.8 * window.style.defaultWidth
    // Tall rows do not stretch the fader past a comfortable throw.
    height: Math.min(parent ? parent.height : 0, 5 * window.style.defaultWidth)
    valueLabel: minusOneToPlusOne ? (2 * value - 1).toFixed(3) : value.toFixed(3)

    onTouchPointsUpdate: {
        var v = positionAt(touchPoints[0].y)
        value = v
        send(min + v * (max - min))
    }

    Item {
        id: track
        anchors.top: parent.top
        anchors.topMargin: window.style.margin / 2
        anchors.bottom: caption.top
        anchors.bottomMargin: window.style.margin / 2
        anchors.horizontalCenter: parent.horizontalCenter
        width: window.style.margin

        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 1
            height: parent.height
            color: Qt.darker(controller.settings.foregroundColor, 2)
        }

        Repeater {
            model: root.steps > 2 ? [0, 0.5, 1] : [0, 1]
            Rectangle {
                x: -window.style.margin / 4
                y: Math.round(modelData * (track.height - 1))
                width: track.width + window.style.margin / 2
                height: 1
                color: Qt.darker(controller.settings.foregroundColor, 1.5)
            }
        }

        Rectangle {
            id: handle
            anchors.horizontalCenter: parent.horizontalCenter
            y: 1 + (1 - root.value) * (track.height - 2) - height / 2
            width: 1.6 * window.style.margin
            height: window.style.margin / 2
            radius: 1
            color: root.active ? controller.settings.highlightColor : controller.settings.foregroundColor
        }
    }

    PanelCaption {
        id: caption
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        text: root.caption
        color: root.foregroundColor
    }
}
