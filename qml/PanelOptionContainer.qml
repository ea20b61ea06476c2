import QtQuick 2.7

// A captioned column of options. In learn mode the group fades unless one
// of its options has focus.
Column {
    id: root

    property string label: ""
    // The synth screen, where there is one (a play surface may stand alone).
    readonly property var manager: typeof panel !== "undefined" ? panel : null
    readonly property bool midiLearn: manager ? manager.midiLearnMode : false
    readonly property bool hasFocus: {
        var focused = manager ? manager.controlInFocus : null
        for (var i = 0; i < children.length; ++i)
            if (children[i] === focused)
                return true
        return false
    }
    readonly property bool dimmed: midiLearn && !hasFocus

    spacing: window.style.margin / 2
    opacity: dimmed ? 0.25 : 1
    Behavior on opacity { NumberAnimation { duration: 100 } }

    PanelCaption {
        text: root.label
        color: Qt.darker(controller.settings.foregroundColor, 1.3)
    }
}
