import QtQuick 2.7
import Velmora 1.0

// FILTER: cutoff, resonance and mode, what modulates the cutoff, and what
// modulates the amplifier.
OperatorContainer {
    title: "FILTER"
    tabs: ["MAIN", "MOD", "VCA"]

    OperatorTab {
        OperatorSet {
            PanelSlider { label: "EG 2"; parameterId: KorvoSynthEngine.FilterModulationEg2 }
            PanelSlider { label: "LFO 2"; parameterId: KorvoSynthEngine.FilterEg2Lfo2 }
            PanelKnob { label: "CUTOFF"; parameterId: KorvoSynthEngine.FilterCutoff }
            PanelKnob { label: "RESONANCE"; parameterId: KorvoSynthEngine.FilterResonance }
            PanelChoiceButton {
                label: "MODE"
                parameterId: KorvoSynthEngine.FilterMode
                quantized: true
                steps: 4
                labels: ["L4P", "L2P", "B2P", "H2P", "NOTCH"]
            }
        }
    }

    OperatorTab {
        OperatorSet {
            PanelSlider {
                label: "LFO 1"; parameterId: KorvoSynthEngine.FilterModulationLfo1
                minusOneToPlusOne: true; steps: 3; resetValue: 0.5
            }
            PanelSlider {
                label: "LFO 2"; parameterId: KorvoSynthEngine.FilterModulationLfo2
                minusOneToPlusOne: true; steps: 3; resetValue: 0.5
            }
            PanelSlider { label: "OSC 2"; parameterId: KorvoSynthEngine.FilterModulationOsc2; resetValue: 0 }
            PanelSlider { label: "NOISE"; parameterId: KorvoSynthEngine.FilterModulationNoise; resetValue: 0 }
            PanelSlider {
                label: "KBD"; parameterId: KorvoSynthEngine.FilterModulationKbd
                minusOneToPlusOne: true; steps: 3; resetValue: 0.5
            }
            PanelSlider {
                label: "VEL"; parameterId: KorvoSynthEngine.FilterModulationVel
                minusOneToPlusOne: true; steps: 3; resetValue: 0.5
            }
        }
    }

    OperatorTab {
        OperatorSet {
            PanelSlider {
                label: "LFO 1"; parameterId: KorvoSynthEngine.AmpModulationLfo1
                minusOneToPlusOne: true; steps: 3; resetValue: 0.5
            }
            PanelSlider {
                label: "LFO 2"; parameterId: KorvoSynthEngine.AmpModulationLfo2
                minusOneToPlusOne: true; steps: 3; resetValue: 0.5
            }
            PanelSlider { label: "EG 1"; parameterId: KorvoSynthEngine.AmpModulationEg1; resetValue: 1 }
            PanelSlider { label: "EG 2"; parameterId: KorvoSynthEngine.AmpModulationEg2; resetValue: 0 }
            PanelSlider {
                label: "KBD"; parameterId: KorvoSynthEngine.AmpModulationKbd
                minusOneToPlusOne: true; steps: 3; resetValue: 0.5
            }
            PanelSlider {
                label: "VEL"; parameterId: KorvoSynthEngine.AmpModulationVel
                minusOneToPlusOne: true; steps: 3; resetValue: 0.5
            }
        }
    }
}
