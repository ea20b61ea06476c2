import QtQuick 2.7
import Velmora 1.0
import "qrc:/js/ComponentFactory.js" as Factory

// The synth screen: the display bar (MIDI learn, clock source, beat time,
// tempo, patch), the four tabbed panels over the performance area, and the
// patch browser that slides over the panels. Every control registers here,
// so that controllers reach the controls they are mapped to.
Module {
    id: panel

    // Control per parameter id; a later registration for an id wins.
    property var controls: ({})
    property var controlInFocus: null
    property bool midiLearnMode: false
    property int currentIndex: 0
    property bool patchBrowserOpen: false
    readonly property var host: controller.audioManager.host
    readonly property var kernel: controller.kernel
    readonly property var mappedControllers: controller.mappingManager.mappedControllers
    readonly property var divisions: ["1/128", "1/64", "1/32t", "1/64d", "1/32", "1/16t", "1/32d",
        "1/16", "1/8t", "1/16d", "1/8", "1/4t", "1/8d", "1/4", "1/2t", "1/4d", "1/2", "1t",
        "1/2d", "1", "2"]
    readonly property alias splitView: splitView

    function registerControl(control) {
        controls[control.parameterId] = control
    }

    function focusChanged(item) {
        for (var id in controls) {
            if (controls[id] !== item)
                controls[id].focus = false
        }
        controlInFocus = item
    }

    // A controller moved: in learn mode it goes to the focused control,
    // otherwise to every control mapped to it.
    function routeControlChange(cc, value) {
        if (midiLearnMode && controlInFocus) {
            controlInFocus.controlChange(cc, value)
            return
        }
        // A wheel sends a thousand a second, seldom to a control.
        if (!mappedControllers[cc])
            return
        var ids = controller.mappingManager.operators(cc)
        for (var i = 0; i < ids.length; ++i) {
            var control = controls[ids[i]]
            if (control)
                control.controlChange(cc, value)
        }
    }

    // The division a synced rate or time plays for v.
    function divisionLabel(id, v) {
        return divisions[Math.max(0, Math.min(divisions.length - 1, kernel.valueStep(id, v)))]
    }

    function nudgeTempo(step) {
        host.tempo = Math.max(60, Math.min(200, kernel.tempo + step))
    }

    // One decimal always: a tempo from MIDI clock or a Link session is
    // seldom whole, and a fixed form keeps the field's width still.
    function tempoText(bpm) {
        return Number(bpm).toFixed(1)
    }

    function clockSourceNames() {
        return host.clockSource === 3 ? ["Host"] : ["Internal", "Midi Clock", "Link"]
    }

    function patchText() {
        var patch = kernel.patch
        if (!patch)
            return ""
        return "%1 %2".arg(patch.name).arg(patch.modified ? "*" : "")
    }

    name: Qt.application.name

    onMidiLearnModeChanged: {
        if (!midiLearnMode)
            controlInFocus = null
    }

    bar: ModuleBar {
        id: displayBar
        label: "Korvo"
        onLogoClicked: patchField.checked = false

        UIDisplay {
            id: display
            objectName: "display"
            anchors.fill: parent
            anchors.rightMargin: window.style.margin
            mode: 2

            UIDisplayField {
                id: learnField
                objectName: "midiLearnField"
                height: parent.height
                checkable: true
                label.text: "MIDI LEARN"
                value.text: checked ? "On" : "Off"
                onCheckedChanged: panel.midiLearnMode = checked

                // Learn mode switched off elsewhere (another field taking
                // the bar) shows here too.
                Connections {
                    target: panel
                    function onMidiLearnModeChanged() { learnField.checked = panel.midiLearnMode }
                }
            }

            UIDisplayFieldCombo {
                id: clockField
                objectName: "clockSourceField"
                height: parent.height
                label.text: "CLOCK SOURCE"
                model: panel.clockSourceNames()
                selectedOption: model[Math.min(model.length - 1, panel.host.clockSource)]
                value.text: selectedOption
                enabled: panel.host.clockSource !== 3
                interactive: enabled
                opacity: enabled ? 1 : 0.4
                onActivated: panel.host.clockSource = index
            }

            UIDisplayBeatTime {
                objectName: "beatTime"
                height: parent.height
                visible: panel.host.clockSource === 2
            }

            UIDisplayField {
                id: tempoField
                objectName: "tempoField"
                height: parent.height
                checkable: true
                label.text: "TEMPO"
                value.text: panel.tempoText(panel.kernel.tempo)
                enabled: panel.host.clockSource !== 3
                interactive: enabled
                opacity: enabled ? 1 : 0.4
                popupDelegate: Component {
                    UITempoSelector {
                        showMetronome: true
                        onClicked: panel.nudgeTempo(value)
                    }
                }
            }

            UIPatchField {
                id: patchField
                objectName: "patchField"
                height: parent.height
                value.text: panel.patchText()
                onCheckedChanged: {
                    panel.patchBrowserOpen = checked
                    if (checked)
                        splitView.close()
                }
            }
        }
    }

    UISplitView {
        id: splitView
        objectName: "splitView"
        anchors.fill: parent
        anchors.rightMargin: 1
        minimumHeight: 3 * window.style.defaultWidth + window.style.margin
        maximumHeight: height - window.style.margin
        handleHeight: window.style.margin

        topItem: Component {
            Rectangle {
                color: controller.settings.backgroundColor

                Flow {
                    id: grid
                    anchors.fill: parent
                    anchors.margins: window.style.margin
                    spacing: 1.5 * window.style.margin

                    readonly property real cellWidth: (width - spacing) / 2
                    readonly property real cellHeight: (height - spacing) / 2

                    PanelOscillators { width: grid.cellWidth; height: grid.cellHeight }
                    PanelFilter { width: grid.cellWidth; height: grid.cellHeight }
                    PanelMixer { width: grid.cellWidth; height: grid.cellHeight }
                    PanelModifiers { width: grid.cellWidth; height: grid.cellHeight }
                }
            }
        }

        bottomItem: Component {
            PanelPerform {
                fullscreen: splitView.fullscreen
                onToggleFullscreen: splitView.toggle()
            }
        }
    }

    Rectangle {
        anchors.right: parent.right
        width: 1
        height: parent.height
        color: controller.settings.highlightColor
    }

    // The browser's lists and pictures would be a third of the start.
    DeferredLoader {
        id: browser
        objectName: "browser"
        width: parent.width - 1
        height: splitView.topItemHeight
        shown: panel.patchBrowserOpen
        sourceComponent: Component { Browser {} }
        Behavior on height { NumberAnimation { duration: 100 } }
    }

    Connections {
        target: controller.midiManager
        function onControlChange(cc, value) { panel.routeControlChange(cc, value) }
    }

    Connections {
        target: controller
        function onAllowRemoteConnection(connection) {
            var dialog = Factory.create(window, "UIDialogConfirm.qml")
            if (!dialog)
                return
            dialog.objectName = "remoteConsentDialog"
            dialog.subject = connection
            dialog.text = controller.remoteConnectionQuestion(connection)
            dialog.yesClicked.connect(function() { controller.acceptRemoteConnection(connection) })
            dialog.noClicked.connect(function() { controller.rejectRemoteConnection(connection) })
            // The peer names itself after it connected.
            if (connection)
                connection.nameChanged.connect(function() {
                    if (dialog && dialog.subject === connection)
                        dialog.text = controller.remoteConnectionQuestion(connection)
                })
        }
        function onRemoteConnectionWithdrawn(connection) {
            for (var i = window.children.length - 1; i >= 0; --i) {
                var child = window.children[i]
                if (child.objectName === "remoteConsentDialog" && child.subject === connection) {
                    child.subject = null
                    child.destroy()
                }
            }
        }
        function onAlert(message) {
            var dialog = Factory.create(window, "UIDialogMessage.qml")
            if (dialog)
                dialog.text = message
        }
    }
}
