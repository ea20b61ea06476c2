import QtQuick 2.7
import Velmora 1.0

// "KEYBOARD SETTINGS": the keyboard's scale and root, where the modulation
// wheel and aftertouch go, and the pitch bend's destinations and range. The
// routing controls are panel controls: they follow the kernel, reset on a
// double tap and take part in MIDI learn like those of the synth panels.
Rectangle {
    id: root

    property var engine: controller.kernel ? controller.kernel.keyboard : null
    readonly property var kernel: controller.kernel
    property alias currentIndex: tabs.currentIndex
    // The keyboard announces a new root or scale through scaleChanged only.
    property int rootKey: engine ? engine.rootKey : 0
    property int currentScale: engine ? engine.currentScale : 0
    readonly property var rangeLabels: ["0", "2", "3", "5", "7", "12", "24"]

    function chooseRoot(index) {
        engine.rootKey = index
        kernel.setParameter(KorvoSynthEngine.KeyboardRootKey, index / 12)
    }

    function chooseScale(index) {
        engine.currentScale = index
        kernel.setParameter(KorvoSynthEngine.KeyboardScale, index / 22)
    }

    function toggleScaleKey(index) {
        var custom = engine.toggleKey(index)
        kernel.setParameter(KorvoSynthEngine.KeyboardScale, 1)
        kernel.setParameter(KorvoSynthEngine.KeyboardScaleCustom, custom)
    }

    color: Qt.lighter(controller.settings.backgroundColor, 1.15)

    Connections {
        target: root.engine
        function onScaleChanged() {
            root.rootKey = root.engine.rootKey
            root.currentScale = root.engine.currentScale
        }
    }

    OperatorContainer {
        id: tabs
        anchors.fill: parent
        anchors.margins: window.style.margin / 2
        anchors.leftMargin: window.style.margin
        anchors.rightMargin: window.style.margin
        title: "KEYBOARD SETTINGS"
        tabs: ["SCALE", "MOD. WHEEL", "AFTERTOUCH", "PITCH BEND"]

        // SCALE: not parameters of their own; the keyboard keeps them.
        Item {
            objectName: "scaleTab"
            anchors.fill: parent

            Row {
                anchors.left: parent.left
                anchors.leftMargin: window.style.margin
                anchors.verticalCenter: parent.verticalCenter
                spacing: window.style.margin

                Column {
                    spacing: window.style.margin / 2
                    anchors.verticalCenter: parent.verticalCenter

                    UIComboBox {
                        objectName: "rootBox"
                        width: 3 * window.style.defaultWidth
                        model: root.engine ? root.engine.notes : []
                        currentIndex: root.rootKey
                        displayText: "Root " + (root.engine ? root.engine.notes[root.rootKey] : "")
                        textColor: controller.settings.foregroundColor
                        onActivated: root.chooseRoot(index)
                    }

                    UIComboBox {
                        objectName: "scaleBox"
                        width: 3 * window.style.defaultWidth
                        model: root.engine ? root.engine.scales : []
                        currentIndex: root.currentScale
                        displayText: "Scale " + (root.engine ? root.engine.scales[root.currentScale] : "")
                        textColor: controller.settings.foregroundColor
                        onActivated: root.chooseScale(index)
                    }
                }

                Row {
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 2

                    Repeater {
                        model: root.engine ? root.engine.scale : []

                        Rectangle {
                            objectName: "scaleKey" + index
                            width: Math.min(window.style.defaultWidth * 0.8,
                                            (tabs.width - 3 * window.style.defaultWidth - 3 * window.style.margin) / 12 - 2)
                            height: Math.min(tabs.stack.height, window.style.defaultWidth * 1.5)
                            radius: 2
                            color: modelData.active ? controller.settings.highlightColor
                                                    : modelData.black ? controller.settings.backgroundColor
                                                                      : Qt.darker(controller.settings.foregroundColor, 1.2)
                            border.width: 1
                            border.color: Qt.darker(controller.settings.foregroundColor, 2.5)

                            Text {
                                anchors.horizontalCenter: parent.horizontalCenter
                                anchors.bottom: parent.bottom
                                anchors.bottomMargin: 4
                                text: modelData.labelWithoutOctave
                                color: modelData.active || !modelData.black ? controller.settings.backgroundColor
                                                                            : controller.settings.foregroundColor
                                font.family: mainFont.name
                                font.pixelSize: window.style.defaultTextFontSize * 0.8
                            }

                            MouseArea {
                                anchors.fill: parent
                                onClicked: root.toggleScaleKey(index)
                            }
                        }
                    }
                }
            }
        }

        OperatorSet {
            objectName: "modWheelTab"
            PanelSlider {
                label: "CUTOFF"; parameterId: KorvoSynthEngine.ModWheelFilterCutoff
                minusOneToPlusOne: true; steps: 3; resetValue: 0.5
            }
            PanelSlider {
                label: "RESONANCE"; parameterId: KorvoSynthEngine.ModWheelFilterResonance
                minusOneToPlusOne: true; steps: 3; resetValue: 0.5
            }
            PanelSlider {
                label: "LFO 2 RATE"; parameterId: KorvoSynthEngine.ModWheelLfo2Frequency
                minusOneToPlusOne: true; steps: 3; resetValue: 0.5
            }
            // Vibrato depth has no negative side.
            PanelSlider { label: "VBR LFO 1"; parameterId: KorvoSynthEngine.ModWheelVibratoLfo1; resetValue: 0 }
            PanelSlider {
                label: "OSCS MOD."; parameterId: KorvoSynthEngine.ModWheelOscModulation
                minusOneToPlusOne: true; steps: 3; resetValue: 0.5
            }
            PanelSlider {
                label: "FILTER MOD."; parameterId: KorvoSynthEngine.ModWheelFilterModulation
                minusOneToPlusOne: true; steps: 3; resetValue: 0.5
            }
            PanelSlider {
                label: "TRANSPOSE"; parameterId: KorvoSynthEngine.ModWheelPitchModulation
                minusOneToPlusOne: true; steps: 3; resetValue: 0.5
            }
        }

        OperatorSet {
            objectName: "afterTouchTab"
            PanelSlider { label: "CUTOFF"; parameterId: KorvoSynthEngine.AfterTouchFilterCutoff; steps: 3; resetValue: 0.5 }
            PanelSlider {
                label: "RESONANCE"; parameterId: KorvoSynthEngine.AfterTouchFilterResonance; steps: 3; resetValue: 0.5
            }
            PanelSlider {
                label: "LFO 2 RATE"; parameterId: KorvoSynthEngine.AfterTouchLfo2Frequency; steps: 3; resetValue: 0.5
            }
            PanelSlider { label: "VBR LFO 1"; parameterId: KorvoSynthEngine.AfterTouchVibratoLfo1; resetValue: 0 }
            PanelSlider {
                label: "OSCS MOD."; parameterId: KorvoSynthEngine.AfterTouchOscModulation; steps: 3; resetValue: 0.5
            }
            PanelSlider {
                label: "FILTER MOD."; parameterId: KorvoSynthEngine.AfterTouchFilterModulation; steps: 3; resetValue: 0.5
            }
            PanelSlider {
                label: "TRANSPOSE"; parameterId: KorvoSynthEngine.AfterTouchPitchModulation; steps: 3; resetValue: 0.5
            }
        }

        OperatorSet {
            objectName: "pitchBendTab"
            PanelOptionContainer {
                label: "DESTINATION"
                PanelOption { label: "OSC 1"; parameterId: KorvoSynthEngine.PitchBendDestinationOsc1 }
                PanelOption { label: "OSC 2"; parameterId: KorvoSynthEngine.PitchBendDestinationOsc2 }
                PanelOption { label: "FILTER"; parameterId: KorvoSynthEngine.PitchBendDestinationFilter }
            }
            PanelKnob {
                objectName: "rangeKnob"
                label: "RANGE"
                parameterId: KorvoSynthEngine.PitchBendRange
                quantized: true
                steps: 6
                // The range the engine plays, in semitones.
                valueLabel: {
                    var step = engineStep(engineValue)
                    return root.rangeLabels[Math.max(0, Math.min(6, step))]
                }
            }
        }
    }
}
