import QtQuick 2.7

// Nudges the tempo down or up, and optionally switches the metronome and
// the MIDI clock output of the transport.
Row {
    id: root

    property bool showMetronome: false
    property bool showMidiClock: false
    readonly property var host: controller.audioManager.host

    signal clicked(int value)

    spacing: window.style.margin

    Repeater {
        model: [{ "text": "-", "step": -1 }, { "text": "+", "step": 1 }]

        UITextButton {
            width: window.style.defaultWidth
            height: window.style.defaultWidth
            multitouch: false
            label.text: modelData.text
            label.font.pixelSize: window.style.defaultTextFontSize * 2
            border.width: 1
            border.color: Qt.darker(controller.settings.foregroundColor, 2.5)
            onPressedChanged: {
                if (pressed) {
                    root.clicked(modelData.step)
                    repeat.restart()
                } else {
                    repeat.stop()
                }
            }
            onClicked: {}

            Timer {
                id: repeat
                interval: 400
                repeat: true
                onTriggered: {
                    interval = 80
                    root.clicked(modelData.step)
                }
                onRunningChanged: if (!running) interval = 400
            }
        }
    }

    UIDisplayField {
        visible: root.showMetronome
        height: window.style.defaultWidth
        label.text: "METRONOME"
        value.text: root.host.metronome.enabled ? "On" : "Off"
        onClicked: root.host.metronome.enabled = !root.host.metronome.enabled
    }

    UIDisplayField {
        visible: root.showMidiClock
        height: window.style.defaultWidth
        label.text: "SEND MIDI CLOCK"
        value.text: root.host.midiClockOut ? "On" : "Off"
        onClicked: root.host.midiClockOut = !root.host.midiClockOut
    }
}
