import QtQuick 2.7
import Velmora 1.0

// A knob: a vertical drag turns it, faster with a higher knob sensitivity.
// The caption shows the value while the knob is held.
Operator {
    id: root

    property bool mini: false
    property alias startAngle: dial.startAngle
    property alias angleRange: dial.angleRange
    // Pixels of drag for the whole range.
    readonly property real dragLength: 750 - 500 * controller.settings.knobsSensitivity

    function position(v) {
        return quantized && steps > 0 ? Math.round(v * steps) / steps : v
    }

    touchEnabled: true
    width: (mini ? 1.25 : 2) * window.style.defaultWidth
    height: dial.height + caption.height + window.style.margin / 2
    valueLabel: {
        var shown = labelMin + value * (labelMax - labelMin)
        return quantized ? String(Math.round(shown)) : shown.toFixed(3)
    }

    onTouchPointsUpdate: {
        var y = touchPoints[0].y
        var moved = (lastY - y) / dragLength
        lastY = y
        if (moved === 0)
            return
        value = Math.max(0, Math.min(1, value + moved))
        send(min + position(value) * (max - min))
    }

    KnobView {
        id: dial
        anchors.horizontalCenter: parent.horizontalCenter
        // A little larger where the row has room.
        width: root.mini ? 0.85 * window.style.defaultWidth
                         : Math.min(1.7 * window.style.defaultWidth,
                                    Math.max(1.4 * window.style.defaultWidth,
                                             0.4 * (root.parent ? root.parent.height : 0)))
        height: width
        color: root.foregroundColor
        mini: root.mini
        quantized: root.quantized
        steps: root.quantized ? root.steps : 21
        value: root.position(root.value)
    }

    PanelCaption {
        id: caption
        anchors.top: dial.bottom
        anchors.topMargin: window.style.margin / 2
        anchors.horizontalCenter: parent.horizontalCenter
        text: root.caption
        color: root.foregroundColor
    }
}
