import QtQuick 2.7

// A control that drives one synthesizer parameter: it sends its position
// through the kernel, follows the kernel's changes and takes part in MIDI
// learn. Knobs and sliders switch on the touch area (drag, double tap);
// buttons do their own press handling.
Item {
    id: root

    property int parameterId: -1
    property real value: 0
    property real min: 0
    property real max: 1
    property real labelMin: min
    property real labelMax: max
    property int steps: 0
    property bool quantized: false
    property bool button: false
    property string label: ""
    property var labels: []
    property int cc: -1
    property bool midiLearn: manager ? manager.midiLearnMode : false
    property var manager: null
    property bool isParameter: true
    property color backgroundColor: controller.settings.backgroundColor
    property color foregroundColor: active ? controller.settings.highlightColor
                                           : controller.settings.foregroundColor

    // The value the engine holds for the parameter: labels name what it plays.
    property real engineValue: 0
    // The text shown while pressed; each control and panel says how.
    property string valueLabel: ""
    // A double tap sets this value when it is a number.
    property var resetValue: undefined
    property bool touchEnabled: false
    property bool pressed: false
    // Shown pressed for a moment when a controller moves it.
    property bool flashing: false
    readonly property bool active: pressed || flashing
    readonly property bool inFocus: manager !== null && manager.controlInFocus === root
    // How far a control not in focus fades in learn mode.
    property real learnOpacity: 0.25
    // The caption: the controller number of the focused control in learn
    // mode, the value while pressed, else the label.
    readonly property string caption: midiLearn && inFocus ? (cc >= 0 ? String(cc) : "N/A")
                                                           : (pressed && valueLabel !== "" ? valueLabel
                                                                                           : label)

    // Touch bookkeeping, kept as properties so that a gesture can be
    // replayed: press time, first tap, taps so far, and the last touch y
    // (a knob turns by the distance from it).
    property real pressTime: 0
    property real firstTapTime: 0
    property int taps: 0
    property real lastY: 0

    // The value last sent, so that its echo from the kernel does not pull
    // the unrounded position of a held control back to its step.
    property var sentValue: undefined

    signal controlChange(int cc, int value)
    signal updateValue(real v)
    signal clicked()
    signal doubleClicked()
    signal touchPointsUpdate(var touchPoints)

    // The step the engine plays for v (-1 for a continuous parameter).
    function engineStep(v) {
        var kernel = controller.kernel
        return kernel && kernel.valueStep !== undefined ? kernel.valueStep(parameterId, v) : -1
    }

    function send(v) {
        sentValue = v
        updateValue(v)
    }

    function readValue() {
        if (parameterId === -2)
            return
        if (parameterId === -1) {
            console.log("Operator: parameter id is not valid")
            return
        }
        take(controller.kernel.getParameter(parameterId))
    }

    // A value from the kernel: what the engine holds, and the new position
    // unless it is the echo of this control's own change.
    function take(v) {
        var number = Number(v)
        engineValue = number
        if (pressed && number === sentValue)
            return
        value = max !== min ? (number - min) / (max - min) : 0
    }

    function reset() {
        if (typeof resetValue !== "number")
            return
        value = resetValue
        controller.kernel.setParameter(parameterId, resetValue)
    }

    function press(y, time) {
        lastY = y
        if (pressed)
            return
        pressed = true
        pressTime = time
        controller.controlPressed(parameterId)
    }

    function release(time) {
        if (!pressed)
            return
        pressed = false
        controller.controlReleased(parameterId)
        if (time - pressTime >= 150) {
            taps = 0
            return
        }
        if (taps > 0 && time - firstTapTime < 300) {
            taps = 0
            doubleClicked()
            return
        }
        taps = 1
        firstTapTime = time
    }

    function learnOrApply(number, amount) {
        if (midiLearn && inFocus) {
            cc = number
            controller.mappingManager.set(parameterId, number)
            return
        }
        if (number !== cc)
            return
        if (button && max > 1) {
            clicked()
            return
        }
        flashing = true
        flash.restart()
        var v = amount / 127
        if (quantized && steps > 0)
            v = Math.round(v * steps) / steps
        value = v
        send(min + v * (max - min))
    }

    function forget() {
        cc = -1
        controller.mappingManager.clear(parameterId)
    }

    opacity: !enabled ? 0.25 : (midiLearn && !inFocus ? learnOpacity : 1)
    Behavior on opacity { NumberAnimation { duration: 100 } }

    onUpdateValue: controller.kernel.setParameter(parameterId, v)
    onControlChange: learnOrApply(cc, value)
    onDoubleClicked: {
        if (!midiLearn)
            reset()
    }
    onParameterIdChanged: {
        cc = controller.mappingManager.get(parameterId)
        readValue()
    }

    Component.onCompleted: {
        // The synth screen, where there is one (a play surface may stand alone).
        manager = typeof panel !== "undefined" ? panel : null
        if (manager)
            manager.registerControl(root)
        cc = controller.mappingManager.get(parameterId)
        readValue()
    }

    Connections {
        target: controller.kernel
        function onPatchChanged() { root.readValue() }
        function onParameterChanged(id, value, ui) {
            if (id === root.parameterId)
                root.take(value)
        }
    }

    Timer {
        id: flash
        interval: 250
        onTriggered: root.flashing = false
    }

    MultiPointTouchArea {
        id: touch
        anchors.fill: parent
        enabled: root.touchEnabled && !root.midiLearn
        maximumTouchPoints: 1
        mouseEnabled: true
        onPressed: {
            root.press(touchPoints[0].y, Date.now())
            root.touchPointsUpdate(touchPoints)
        }
        onUpdated: root.touchPointsUpdate(touchPoints)
        onReleased: root.release(Date.now())
        onCanceled: root.release(Date.now())
    }

    // In learn mode a click gives the control focus and a double click
    // forgets its controller.
    MouseArea {
        anchors.fill: parent
        z: 1000
        enabled: root.midiLearn
        visible: enabled
        onClicked: {
            if (root.manager)
                root.manager.focusChanged(root)
        }
        onDoubleClicked: root.forget()
    }
}
