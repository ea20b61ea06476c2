import QtQuick 2.7
import Velmora 1.0

// OSCILLATORS: the two oscillators, the sub oscillator and noise, pitch
// modulation, and how the voices play.
OperatorContainer {
    id: root

    readonly property var waveforms: ["saw", "sqr", "tri", "sine"]

    title: "OSCILLATORS"
    tabs: ["OSC 1", "OSC 2", "SUB/NOISE", "MOD", "PERF"]

    OperatorTab {
        OperatorSet {
            PanelChoiceButton {
                id: osc1Waveform
                label: "WAVEFORM"
                parameterId: KorvoSynthEngine.Osc1Waveform
                quantized: true
                steps: 3
                labels: root.waveforms
            }
            PanelKnob {
                label: "OCTAVE"
                parameterId: KorvoSynthEngine.Osc1Octave
                quantized: true
                steps: 6
                labelMin: -3
                labelMax: 3
                valueLabel: String(engineStep(engineValue))
            }
            PanelSlider {
                label: "P. WIDTH"
                parameterId: KorvoSynthEngine.Osc1PulseWidth
                enabled: osc1Waveform.valueLabel === "sqr" || midiLearn
                resetValue: 0.5
            }
            PanelSlider {
                label: "PWM LFO1"
                parameterId: KorvoSynthEngine.Osc1PulseWidthModulation
                enabled: osc1Waveform.valueLabel === "sqr" || midiLearn
            }
        }
    }

    OperatorTab {
        OperatorSet {
            PanelChoiceButton {
                label: "WAVEFORM"
                parameterId: KorvoSynthEngine.Osc2Waveform
                quantized: true
                steps: 3
                labels: root.waveforms
            }
            PanelKnob {
                label: "OCTAVE"
                parameterId: KorvoSynthEngine.Osc2Octave
                quantized: true
                steps: 6
                labelMin: -3
                labelMax: 3
                valueLabel: String(engineStep(engineValue))
            }
            PanelChoiceButton {
                label: "SEMITONE"
                parameterId: KorvoSynthEngine.Osc2Coarse
                quantized: true
                steps: 12
                labels: ["0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"]
                // A full octave (the top of the range) reads 12, not 11.
                valueLabel: String(currentStep)
            }
            PanelKnob {
                label: "FINE"
                parameterId: KorvoSynthEngine.Osc2Fine
                labelMin: -1
                labelMax: 1
                resetValue: 0.5
            }
            PanelButton {
                label: "SYNC"
                parameterId: KorvoSynthEngine.Osc2Sync
                checkable: true
            }
        }
    }

    OperatorTab {
        OperatorSet {
            PanelKnob {
                label: "OCTAVE"
                parameterId: KorvoSynthEngine.SubOctave
                quantized: true
                steps: 2
                labelMin: -3
                labelMax: -1
                startAngle: 2 * Math.PI - 3 * Math.PI / 4
                angleRange: Math.PI / 2
                valueLabel: String(-engineStep(engineValue))
            }
            PanelChoiceButton {
                label: "WAVEFORM"
                parameterId: KorvoSynthEngine.SubWaveform
                quantized: true
                steps: 3
                labels: root.waveforms
            }
            PanelKnob {
                label: "NOISE BANDWIDTH"
                parameterId: KorvoSynthEngine.NoiseBandwidth
            }
        }
    }

    OperatorTab {
        OperatorSet {
            PanelOptionContainer {
                label: "SRC 1"
                PanelOption { label: "LFO 1"; parameterId: KorvoSynthEngine.PitchModulationSource1Lfo1 }
                PanelOption { label: "EG 1"; parameterId: KorvoSynthEngine.PitchModulationSource1Eg1 }
            }
            PanelKnob {
                label: "AMOUNT"
                parameterId: KorvoSynthEngine.PitchModulationAmount1
            }
            PanelOptionContainer {
                label: "DESTINATION"
                PanelOption { label: "OSC 1"; parameterId: KorvoSynthEngine.PitchModulationDestinationOsc1 }
                PanelOption { label: "OSC 2"; parameterId: KorvoSynthEngine.PitchModulationDestinationOsc2 }
            }
            PanelKnob {
                label: "AMOUNT"
                parameterId: KorvoSynthEngine.PitchModulationAmount2
            }
            PanelOptionContainer {
                label: "SRC 2"
                PanelOption { label: "LFO 2"; parameterId: KorvoSynthEngine.PitchModulationSource2Lfo2 }
                PanelOption { label: "EG 2"; parameterId: KorvoSynthEngine.PitchModulationSource2Eg2 }
            }
        }
    }

    OperatorTab {
        OperatorSet {
            PanelChoiceButton {
                label: "MODE"
                parameterId: KorvoSynthEngine.Mode
                quantized: true
                steps: 2
                labels: ["poly", "mono", "uni"]
            }
            PanelKnob {
                label: "TRANSPOSE"
                parameterId: KorvoSynthEngine.GlobalTranspose
                steps: 48
                valueLabel: String(Math.round(engineValue * 48 - 24))
                resetValue: 0.5
            }
            PanelButton {
                label: "PORTAMENTO"
                parameterId: KorvoSynthEngine.PortamentoSwitch
                quantized: true
                steps: 1
                labels: ["off", "on"]
            }
            PanelKnob {
                label: "TIME"
                parameterId: KorvoSynthEngine.Portamento
                valueLabel: Math.round(Math.min(2000, engineValue * 2000)) + " ms"
                resetValue: 0
            }
            PanelButton {
                label: "LEGATO"
                parameterId: KorvoSynthEngine.LegatoSwitch
                quantized: true
                steps: 1
                labels: ["off", "on"]
            }
        }
    }
}
