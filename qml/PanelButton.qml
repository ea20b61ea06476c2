import QtQuick 2.7

// A step button (each click moves to the next of its steps) or, when
// checkable, a toggle. The square shows the value label.
Operator {
    id: root

    property bool checkable: false
    property bool checked: false
    property bool mini: false
    property int currentStep: 0
    // The height of the row (a column of buttons counts as its row's).
    readonly property real rowHeight: parent ? (parent.parent && parent.spacing !== undefined
                                                ? parent.parent.height : parent.height) : 0
    readonly property real squareSize: mini ? 0.75 * width : width

    // The step the engine plays for v, or the nearest one when the engine
    // has no steps for the parameter.
    function stepOf(v) {
        var step = engineStep(v)
        return step >= 0 ? step : Math.round(v * steps)
    }

    function isOn(v) {
        var step = engineStep(v)
        return step >= 0 ? step > 0 : v !== 0
    }

    button: true
    steps: 1
    // A little larger where the row has room.
    width: Math.min(1.2 * window.style.defaultWidth,
                    Math.max(0.8 * window.style.defaultWidth, 0.2 * rowHeight))
    height: squareSize + caption.height + window.style.margin / 2
    valueLabel: {
        if (labels.length > 0)
            return labels[Math.max(0, Math.min(labels.length - 1, currentStep))]
        return checked ? "ON" : "OFF"
    }

    onEngineValueChanged: {
        currentStep = stepOf(engineValue)
        if (checkable)
            checked = isOn(engineValue)
    }

    onClicked: {
        if (checkable) {
            checked = !checked
            value = checked ? 1 : 0
        } else {
            currentStep = currentStep + 1 > steps ? 0 : currentStep + 1
            value = steps > 0 ? currentStep / steps : 0
        }
        send(min + value * (max - min))
    }

    PanelSquare {
        id: square
        anchors.horizontalCenter: parent.horizontalCenter
        width: root.squareSize
        text: root.valueLabel
        lit: root.checked || root.pressed
        active: root.active
        fontScale: root.mini ? 0.7 : 0.85
    }

    PanelCaption {
        id: caption
        anchors.top: square.bottom
        anchors.topMargin: window.style.margin / 2
        anchors.horizontalCenter: parent.horizontalCenter
        text: root.midiLearn && root.inFocus ? root.caption : root.label
        color: root.foregroundColor
    }

    MouseArea {
        anchors.fill: parent
        enabled: !root.midiLearn
        onPressed: {
            root.pressed = true
            controller.controlPressed(root.parameterId)
        }
        onReleased: {
            root.pressed = false
            controller.controlReleased(root.parameterId)
            if (containsMouse)
                root.clicked()
        }
        onCanceled: {
            root.pressed = false
            controller.controlReleased(root.parameterId)
        }
    }
}
