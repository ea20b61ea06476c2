import QtQuick 2.7
import Velmora 1.0

// The instrument's front: the display bar with the patch, the bank and the
// transport, and the instrument's badge with its voice count.
Rectangle {
    id: root

    property int currentIndex: 0
    readonly property var patchManager: controller.patchManager
    readonly property var kernel: controller.kernel

    color: controller.settings.backgroundColor

    Rectangle {
        id: displayBar
        anchors.left: parent.left
        anchors.right: parent.right
        height: window.style.defaultWidth + window.style.margin
        color: Qt.lighter(controller.settings.backgroundColor, 1.25)

        UIDisplay {
            id: display
            anchors.left: parent.left
            anchors.right: tempo.left
            anchors.leftMargin: window.style.margin
            anchors.rightMargin: window.style.margin
            anchors.verticalCenter: parent.verticalCenter
            height: window.style.defaultWidth
            mode: 2

            UIDisplayField {
                height: parent.height
                label.text: "Bank"
                value.text: root.patchManager.bank ? root.patchManager.bank.name : ""
            }
            UIDisplayField {
                height: parent.height
                label.text: "Tempo"
                value.text: root.kernel.tempo.toFixed(1) + " BPM"
            }
            UIDisplayBeatTime {
                height: parent.height
            }
            UIDisplayField {
                height: parent.height
                label.text: "Patch"
                value.text: root.patchManager.patch ? root.patchManager.patch.name : ""
            }
        }

        UITempoSelector {
            id: tempo
            anchors.right: parent.right
            anchors.rightMargin: window.style.margin
            anchors.verticalCenter: parent.verticalCenter
            onClicked: root.kernel.tempo = root.kernel.tempo + value
        }
    }

    Column {
        anchors.horizontalCenter: parent.horizontalCenter
        y: (displayBar.height + perform.y - height) / 2
        scale: Math.min(1, (perform.y - displayBar.height - window.style.margin) / height)
        visible: !perform.fullscreen
        spacing: window.style.margin

        UIImage {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 2 * window.style.defaultWidth
            height: width
            imageSource: "qrc:/images/isotype.png"
            imageColor: controller.settings.highlightColor
        }

        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "KORVO"
            color: controller.settings.foregroundColor
            font.family: titleFont.name
            font.pixelSize: 4 * window.style.defaultTextFontSize
            font.letterSpacing: window.style.margin
        }

        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "EIGHT-VOICE POLYPHONIC SYNTHESIZER"
            color: Qt.darker(controller.settings.foregroundColor, 1.6)
            font.family: mainFont.name
            font.pixelSize: window.style.defaultTextFontSize
            font.letterSpacing: 2
        }

        Item {
            width: 1
            height: window.style.margin
        }

        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 2 * window.style.defaultWidth

            Repeater {
                model: [
                    { "label": "VOICES", "steps": Math.max(1, root.kernel.maxVoices - 1),
                      "value": (controller.settings.voices - 1) / Math.max(1, root.kernel.maxVoices - 1),
                      "text": String(controller.settings.voices) },
                    { "label": "MIDI IN", "steps": 16,
                      "value": root.channelCount(controller.settings.midiInChannel) / 16,
                      "text": root.channelCount(controller.settings.midiInChannel) + " CH" },
                    { "label": "MIDI OUT", "steps": 15,
                      "value": controller.settings.midiOutChannel / 15,
                      "text": "CH " + (controller.settings.midiOutChannel + 1) }
                ]

                Column {
                    spacing: window.style.margin / 2

                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: modelData.label
                        color: Qt.darker(controller.settings.foregroundColor, 1.5)
                        font.family: mainFont.name
                        font.pixelSize: window.style.defaultTextFontSize * 0.8
                        font.letterSpacing: 1
                    }

                    KnobView {
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: 1.5 * window.style.defaultWidth
                        height: width
                        color: controller.settings.foregroundColor
                        quantized: true
                        steps: modelData.steps
                        value: modelData.value
                    }

                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: modelData.text
                        color: controller.settings.highlightColor
                        font.family: mainFont.name
                        font.pixelSize: window.style.defaultTextFontSize
                    }
                }
            }
        }
    }

    PanelPerform {
        id: perform
        objectName: "panelPerform"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: fullscreen ? parent.height - displayBar.height
                           : Math.max(3 * window.style.defaultWidth + window.style.margin, parent.height * 0.45)
        onToggleFullscreen: fullscreen = !fullscreen
    }

    function channelCount(mask) {
        var count = 0
        for (var i = 0; i < 16; ++i)
            if (mask & (1 << i))
                ++count
        return count
    }
}
