import QtQuick 2.7
import Velmora 1.0

// MIXER: the levels, and the tape delay, reverb and chorus.
OperatorContainer {
    title: "MIXER"
    tabs: ["AMP", "DELAY", "REVERB", "CHORUS"]

    OperatorTab {
        OperatorSet {
            objectName: "mixerAmpSet"
            PanelSlider { label: "MASTER"; parameterId: KorvoSynthEngine.MasterVolume }
            PanelSlider { label: "PRE-GAIN"; parameterId: KorvoSynthEngine.PreGain }
            PanelSlider { label: "OSC 1"; parameterId: KorvoSynthEngine.Osc1Volume }
            PanelSlider { label: "OSC 2"; parameterId: KorvoSynthEngine.Osc2Volume }
            PanelSlider { label: "SUB"; parameterId: KorvoSynthEngine.SubVolume }
            PanelSlider { label: "RING"; parameterId: KorvoSynthEngine.RingVolume }
            PanelSlider { label: "NOISE"; parameterId: KorvoSynthEngine.NoiseVolume }
        }
    }

    OperatorTab {
        OperatorSet {
            objectName: "mixerDelaySet"
            Column {
                spacing: window.style.margin / 2
                PanelButton {
                    label: "SYNC"
                    parameterId: KorvoSynthEngine.DelayTimeSync
                    checkable: true
                    mini: true
                    valueLabel: checked ? panel.divisionLabel(KorvoSynthEngine.DelayTime, delayTime.engineValue) : "OFF"
                }
                PanelButton {
                    label: "KBD"
                    parameterId: KorvoSynthEngine.DelayTimeKbdFollow
                    checkable: true
                    mini: true
                }
            }
            PanelSlider { label: "LFO 1"; parameterId: KorvoSynthEngine.DelayTimeLfoAmount }
            PanelSlider { id: delayTime; label: "TIME"; parameterId: KorvoSynthEngine.DelayTime }
            PanelSlider { label: "FEEDBACK"; parameterId: KorvoSynthEngine.DelayFeedback; steps: 3 }
            PanelSlider { label: "CUTOFF"; parameterId: KorvoSynthEngine.DelayCutoff }
            PanelSlider { label: "SPREAD"; parameterId: KorvoSynthEngine.DelaySpread }
            PanelSlider { label: "FLUTTER"; parameterId: KorvoSynthEngine.DelayFlutter }
            PanelSlider { label: "AMOUNT"; parameterId: KorvoSynthEngine.DelayAmount }
        }
    }

    OperatorTab {
        OperatorSet {
            PanelSlider { label: "LFO 2"; parameterId: KorvoSynthEngine.ReverbDecayLfo2 }
            PanelSlider { label: "DECAY"; parameterId: KorvoSynthEngine.ReverbDecay }
            PanelSlider { label: "DAMPING"; parameterId: KorvoSynthEngine.ReverbDamping }
            PanelSlider { label: "MOD."; parameterId: KorvoSynthEngine.ReverbModulation }
            PanelSlider { label: "AMOUNT"; parameterId: KorvoSynthEngine.ReverbAmount }
        }
    }

    OperatorTab {
        OperatorSet {
            PanelButton { label: "ENABLED"; parameterId: KorvoSynthEngine.ChorusEnabled; checkable: true }
            PanelSlider { label: "RATE"; parameterId: KorvoSynthEngine.ChorusRate }
            PanelSlider { label: "DEPTH"; parameterId: KorvoSynthEngine.ChorusDepth }
            PanelSlider { label: "FEEDBACK"; parameterId: KorvoSynthEngine.ChorusFeedback }
            PanelButton { label: "MODE"; parameterId: KorvoSynthEngine.ChorusMode; labels: ["ANA", "DIM"] }
        }
    }
}
