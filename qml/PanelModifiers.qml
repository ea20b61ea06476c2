import QtQuick 2.7
import Velmora 1.0

// MODIFIERS: the two envelopes, the two LFOs and the arpeggiator.
OperatorContainer {
    id: root

    readonly property var lfoWaveforms: ["sin", "sqr", "saw", "tri", "s&h", "f s&h"]

    title: "MODIFIERS"
    tabs: ["EG 1", "EG 2", "LFO 1", "LFO 2", "ARP"]

    OperatorTab {
        OperatorSet {
            PanelSlider { label: "ATTACK"; parameterId: KorvoSynthEngine.Eg1Attack }
            PanelSlider { label: "DECAY"; parameterId: KorvoSynthEngine.Eg1Decay }
            PanelSlider { label: "SUSTAIN"; parameterId: KorvoSynthEngine.Eg1Sustain }
            PanelSlider { label: "RELEASE"; parameterId: KorvoSynthEngine.Eg1Release }
            PanelKnob { label: "A. VEL"; parameterId: KorvoSynthEngine.Eg1AttackVel; mini: true; resetValue: 0.5 }
            PanelKnob { label: "R. VEL"; parameterId: KorvoSynthEngine.Eg1ReleaseVel; mini: true; resetValue: 0.5 }
        }
    }

    OperatorTab {
        OperatorSet {
            PanelSlider { label: "ATTACK"; parameterId: KorvoSynthEngine.Eg2Attack }
            PanelSlider { label: "DECAY"; parameterId: KorvoSynthEngine.Eg2Decay }
            PanelSlider { label: "SUSTAIN"; parameterId: KorvoSynthEngine.Eg2Sustain }
            PanelSlider { label: "RELEASE"; parameterId: KorvoSynthEngine.Eg2Release }
            PanelKnob { label: "A. VEL"; parameterId: KorvoSynthEngine.Eg2AttackVel; mini: true; resetValue: 0.5 }
            PanelKnob { label: "R. VEL"; parameterId: KorvoSynthEngine.Eg2ReleaseVel; mini: true; resetValue: 0.5 }
        }
    }

    OperatorTab {
        OperatorSet {
            PanelChoiceButton {
                label: "WAVEFORM"
                parameterId: KorvoSynthEngine.Lfo1Waveform
                quantized: true
                steps: 5
                labels: root.lfoWaveforms
            }
            PanelSlider { label: "DELAY"; parameterId: KorvoSynthEngine.Lfo1Delay }
            PanelButton { label: "PHASE"; parameterId: KorvoSynthEngine.Lfo1PhaseMode; labels: ["FREE", "KEY"] }
            PanelKnob { id: lfo1Rate; label: "RATE"; parameterId: KorvoSynthEngine.Lfo1Rate }
            PanelButton {
                label: "SYNC"
                parameterId: KorvoSynthEngine.Lfo1Sync
                checkable: true
                valueLabel: checked ? panel.divisionLabel(KorvoSynthEngine.Lfo1Rate, lfo1Rate.engineValue) : "OFF"
            }
        }
    }

    OperatorTab {
        OperatorSet {
            PanelChoiceButton {
                label: "WAVEFORM"
                parameterId: KorvoSynthEngine.Lfo2Waveform
                quantized: true
                steps: 5
                labels: root.lfoWaveforms
            }
            PanelSlider { label: "DELAY"; parameterId: KorvoSynthEngine.Lfo2Delay }
            PanelButton {
                label: "PHASE"; parameterId: KorvoSynthEngine.Lfo2PhaseMode; steps: 1; labels: ["FREE", "KEY"]
            }
            PanelKnob { id: lfo2Rate; label: "RATE"; parameterId: KorvoSynthEngine.Lfo2Rate }
            PanelSlider { label: "LFO 1"; parameterId: KorvoSynthEngine.Lfo2Lfo1Amount }
            PanelButton {
                label: "SYNC"
                parameterId: KorvoSynthEngine.Lfo2Sync
                checkable: true
                valueLabel: checked ? panel.divisionLabel(KorvoSynthEngine.Lfo2Rate, lfo2Rate.engineValue) : "OFF"
            }
        }
    }

    OperatorTab {
        OperatorSet {
            Column {
                spacing: window.style.margin / 2
                PanelButton {
                    label: "ENABLE"; parameterId: KorvoSynthEngine.ArpeggiatorEnabled; checkable: true; mini: true
                }
                PanelButton {
                    label: "MODE"
                    parameterId: KorvoSynthEngine.ArpeggiatorMode
                    mini: true
                    quantized: true
                    steps: 4
                    labels: ["UP", "DOWN", "UP/\nDWN I", "UP/\nDWN II", "RND"]
                }
            }
            PanelSlider { label: "GATE"; parameterId: KorvoSynthEngine.ArpeggiatorGate }
            PanelKnob {
                label: "STEPS"
                parameterId: KorvoSynthEngine.ArpeggiatorSteps
                quantized: true
                steps: 3
                labelMin: 0
                labelMax: 3
                startAngle: 2 * Math.PI - 3 * Math.PI / 4
                angleRange: Math.PI / 2
                valueLabel: String(engineStep(engineValue))
            }
            PanelSlider { id: arpRate; label: "RATE"; parameterId: KorvoSynthEngine.ArpeggiatorRate }
            Column {
                spacing: window.style.margin / 2
                PanelButton {
                    label: "SYNC"
                    parameterId: KorvoSynthEngine.ArpeggiatorSync
                    checkable: true
                    mini: true
                    valueLabel: checked ? panel.divisionLabel(KorvoSynthEngine.ArpeggiatorRate, arpRate.engineValue) : "OFF"
                }
                PanelButton {
                    label: "HOLD"; parameterId: KorvoSynthEngine.ArpeggiatorHold; checkable: true; mini: true
                }
            }
        }
    }
}
