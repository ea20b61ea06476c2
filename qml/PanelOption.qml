import QtQuick 2.7

// One switch of an option group: a caption beside a small square that
// lights while the switch is on.
Operator {
    id: root

    property bool checked: false

    button: true
    steps: 1
    width: row.width
    height: window.style.margin * 1.5
    // Inside a group that has no focus the group fades as a whole.
    learnOpacity: parent && parent.dimmed === true ? 1 : 0.25

    onEngineValueChanged: {
        var step = engineStep(engineValue)
        checked = step >= 0 ? step > 0 : engineValue !== 0
    }

    Row {
        id: row
        height: parent.height
        spacing: window.style.margin / 2

        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: window.style.margin
            height: width
            radius: 1
            color: root.checked || root.active ? controller.settings.highlightColor
                                               : controller.settings.foregroundColor
            opacity: root.checked || root.active ? 1 : 0.5
        }

        PanelCaption {
            anchors.verticalCenter: parent.verticalCenter
            text: root.midiLearn && root.inFocus ? root.caption : root.label
            color: root.foregroundColor
        }
    }

    MouseArea {
        anchors.fill: parent
        enabled: !root.midiLearn
        onPressed: {
            root.pressed = true
            controller.controlPressed(root.parameterId)
            root.checked = !root.checked
            root.value = root.checked ? 1 : 0
            root.send(root.value)
        }
        onReleased: {
            root.pressed = false
            controller.controlReleased(root.parameterId)
        }
        onCanceled: {
            root.pressed = false
            controller.controlReleased(root.parameterId)
        }
    }
}
