import QtQuick 2.7
import QtTest 1.1
import ".."
import Velmora 1.0
import "qrc:/qml"
import "qrc:/styles"

Item {
    id: window
    width: 1024
    height: 768

    property alias style: desktopStyle
    DesktopStyle { id: desktopStyle }
    FontLoader { id: mainFont; source: "qrc:/fonts/OpenSans-Regular.ttf" }
    FontLoader { id: titleFont; source: "qrc:/fonts/gobold.ttf" }

    Panel {
        id: synth
        anchors.fill: parent
    }

    Component {
        id: freshMappings
        MappingManager {}
    }

    TextMetrics { id: metrics }

    SignalSpy { id: pressedSpy; target: controller; signalName: "controlPressed" }
    SignalSpy { id: releasedSpy; target: controller; signalName: "controlReleased" }

    KorvoTestCase {
        name: "Panel"
        when: windowShown

        readonly property var kernel: controller.kernel
        readonly property var mappings: controller.mappingManager

        // The panels' other tabs are built after the first frame.
        function control(id) {
            tryVerify(function() { return synth.controls[id] !== undefined },
                      5000, "no control for parameter " + id)
            return synth.controls[id]
        }

        // Brings the control's tab to the front, so that it takes clicks.
        function show(item) {
            var set = item
            while (set && set.parent && set.parent.parent && set.parent.parent.tabs === undefined)
                set = set.parent
            var container = set.parent.parent
            var children = container.stack.children
            for (var i = 0; i < children.length; ++i)
                if (children[i] === set)
                    container.currentIndex = i
            waitForFrame(item)
            return item
        }

        function parameter(id) {
            return Number(kernel.getParameter(id))
        }

        // A controller message as the MIDI manager receives it.
        function controllerMoves(cc, value) {
            controller.midiManager.handleMidiIn("IAA", 0xB0, cc, value, 0)
        }

        function field(name) {
            var found = findChild(synth.barItem, name)
            verify(found, name)
            return found
        }

        function init() {
            synth.midiLearnMode = false
            field("midiLearnField").checked = false
            controller.settings.knobsSensitivity = 0.5
            kernel.setParameter(KorvoSynthEngine.Osc1Waveform, 0)
        }

        function test_knobAndSliderSend_data() {
            return [
                { tag: "knob", id: KorvoSynthEngine.FilterCutoff, min: 0, max: 1 },
                { tag: "knob over part of the range", id: KorvoSynthEngine.FilterCutoff, min: 0.2, max: 0.6 },
                { tag: "slider", id: KorvoSynthEngine.Eg1Sustain, min: 0, max: 1 },
                { tag: "slider over part of the range", id: KorvoSynthEngine.Eg1Sustain, min: 0.5, max: 0.9 }
            ]
        }

        function test_knobAndSliderSend(data) {
            var item = show(control(data.id))
            item.min = data.min
            item.max = data.max
            kernel.setParameter(data.id, data.min)
            compare(item.value, 0)
            pressedSpy.clear()
            releasedSpy.clear()
            var x = item.width / 2
            if (item.trackHeight !== undefined) {
                // A touch about a third down the track.
                var y = Math.round(item.trackY + 0.3 * item.trackHeight)
                mousePress(item, x, y)
                var v = ((1 - (y - item.trackY) / item.trackHeight) - 0.05) / 0.9
                // within the pixel the press lands on
                fuzzyCompare(item.value, v, 1.2 / (0.9 * item.trackHeight))
                v = item.value
                mouseRelease(item, x, y)
            } else {
                // 100 pixels up at the middle sensitivity (500 pixels for the range).
                mousePress(item, x, item.height / 2)
                mouseMove(item, x, item.height / 2 - 50, -1, Qt.LeftButton)
                mouseMove(item, x, item.height / 2 - 100, -1, Qt.LeftButton)
                mouseRelease(item, x, item.height / 2 - 100)
                v = 0.2
                fuzzyCompare(item.value, v, 1e-6)
            }
            fuzzyCompare(parameter(data.id), data.min + v * (data.max - data.min), 1e-6)
            compare(pressedSpy.count, 1)
            compare(pressedSpy.signalArguments[0][0], data.id)
            compare(releasedSpy.count, 1)
            item.min = 0
            item.max = 1
        }

        function test_knobSensitivity() {
            var item = show(control(KorvoSynthEngine.FilterResonance))
            controller.settings.knobsSensitivity = 1
            kernel.setParameter(KorvoSynthEngine.FilterResonance, 0)
            mousePress(item, 10, 60)
            mouseMove(item, 10, 35, -1, Qt.LeftButton)
            mouseRelease(item, 10, 35)
            // 250 pixels for the range at the highest sensitivity.
            fuzzyCompare(parameter(KorvoSynthEngine.FilterResonance), 0.1, 1e-6)
        }

        function test_quantizedKnobKeepsItsPosition() {
            var item = show(control(KorvoSynthEngine.Osc1Octave))
            kernel.setParameter(KorvoSynthEngine.Osc1Octave, 0.5)
            mousePress(item, 10, 60)
            // 40 pixels is 0.08, short of half a step: the engine stays at 0.5
            mouseMove(item, 10, 20, -1, Qt.LeftButton)
            compare(parameter(KorvoSynthEngine.Osc1Octave), 0.5)
            fuzzyCompare(item.value, 0.58, 1e-6)
            // ... and 10 more pass it.
            mouseMove(item, 10, 10, -1, Qt.LeftButton)
            mouseRelease(item, 10, 10)
            fuzzyCompare(parameter(KorvoSynthEngine.Osc1Octave), 4 / 6, 1e-6)
            fuzzyCompare(item.value, 0.6, 1e-6)
        }

        function test_controllerValueOnAQuantizedKnob() {
            mappings.set(KorvoSynthEngine.Osc1Octave, 20)
            control(KorvoSynthEngine.Osc1Octave).cc = 20
            kernel.setParameter(KorvoSynthEngine.Osc1Octave, 0)
            controllerMoves(20, 64)
            compare(parameter(KorvoSynthEngine.Osc1Octave), 0.5)
            compare(control(KorvoSynthEngine.Osc1Octave).value, 0.5)
            mappings.clear(KorvoSynthEngine.Osc1Octave)
            control(KorvoSynthEngine.Osc1Octave).cc = -1
        }

        function test_buttonSteps_data() {
            return [
                { tag: "arpeggiator mode", id: KorvoSynthEngine.ArpeggiatorMode, steps: 4 },
                { tag: "chorus mode", id: KorvoSynthEngine.ChorusMode, steps: 1 },
                { tag: "portamento", id: KorvoSynthEngine.PortamentoSwitch, steps: 1 }
            ]
        }

        function test_buttonSteps(data) {
            var item = show(control(data.id))
            kernel.setParameter(data.id, 0)
            compare(item.currentStep, 0)
            for (var click = 1; click <= data.steps + 1; ++click) {
                mouseClick(item)
                var step = click % (data.steps + 1)
                compare(item.currentStep, step)
                fuzzyCompare(parameter(data.id), step / data.steps, 1e-6)
            }
        }

        function test_toggleFlipsAndFollows() {
            var item = show(control(KorvoSynthEngine.ChorusEnabled))
            kernel.setParameter(KorvoSynthEngine.ChorusEnabled, 0)
            verify(!item.checked)
            mouseClick(item)
            verify(item.checked)
            compare(parameter(KorvoSynthEngine.ChorusEnabled), 1)
            mouseClick(item)
            compare(parameter(KorvoSynthEngine.ChorusEnabled), 0)
            // The engine plays oscillator sync only at exactly 1.
            var sync = control(KorvoSynthEngine.Osc2Sync)
            kernel.setParameter(KorvoSynthEngine.Osc2Sync, 0.6)
            verify(!sync.checked)
            kernel.setParameter(KorvoSynthEngine.Osc2Sync, 1)
            verify(sync.checked)
        }

        function test_choiceButtonSendsItsEntry() {
            var item = show(control(KorvoSynthEngine.FilterMode))
            kernel.setParameter(KorvoSynthEngine.FilterMode, 0)
            mouseClick(item, item.width / 2, item.width / 2)
            verify(item.open)
            var list = findChild(item, "choices")
            verify(list.visible)
            var entryHeight = list.width / 2
            mouseClick(list, list.width / 2, 3.5 * entryHeight)
            verify(!item.open)
            compare(parameter(KorvoSynthEngine.FilterMode), 0.75)
            compare(item.valueLabel, "H2P")
        }

        // An opened list closes on a press outside it or on Escape, and
        // changes nothing.
        function test_choiceListClosesWithoutPicking_data() {
            return [{ tag: "press outside", escape: false }, { tag: "Escape", escape: true }]
        }

        function test_choiceListClosesWithoutPicking(data) {
            var item = show(control(KorvoSynthEngine.FilterMode))
            kernel.setParameter(KorvoSynthEngine.FilterMode, 0.25)
            mouseClick(item, item.width / 2, item.width / 2)
            verify(item.open)
            if (data.escape)
                keyClick(Qt.Key_Escape)
            else
                mouseClick(synth, 5, synth.height - 5)
            verify(!item.open)
            compare(parameter(KorvoSynthEngine.FilterMode), 0.25)
            // Opened again, an entry is still picked by a click.
            mouseClick(item, item.width / 2, item.width / 2)
            verify(item.open)
            var list = findChild(item, "choices")
            mouseClick(list, list.width / 2, 0.5 * list.width / 2)
            verify(!item.open)
            compare(parameter(KorvoSynthEngine.FilterMode), 0)
        }

        function test_doubleTapResets_data() {
            return [
                { tag: "FINE", id: KorvoSynthEngine.Osc2Fine, reset: 0.5 },
                { tag: "TRANSPOSE", id: KorvoSynthEngine.GlobalTranspose, reset: 0.5 },
                { tag: "portamento TIME", id: KorvoSynthEngine.Portamento, reset: 0 },
                { tag: "A. VEL", id: KorvoSynthEngine.Eg1AttackVel, reset: 0.5 },
                { tag: "P. WIDTH", id: KorvoSynthEngine.Osc1PulseWidth, reset: 0.5 },
                { tag: "VCA EG 1", id: KorvoSynthEngine.AmpModulationEg1, reset: 1 },
                { tag: "filter LFO 1", id: KorvoSynthEngine.FilterModulationLfo1, reset: 0.5 }
            ]
        }

        function test_doubleTapResets(data) {
            kernel.setParameter(KorvoSynthEngine.Osc1Waveform, 1 / 3) // P. WIDTH needs "sqr"
            var item = show(control(data.id))
            var x = item.width / 2
            var y = 5
            kernel.setParameter(data.id, 0.9)
            item.taps = 0
            // Two taps of 100 ms, 200 ms apart.
            mousePress(item, x, y)
            item.pressTime -= 100
            mouseRelease(item, x, y)
            item.firstTapTime -= 200
            mousePress(item, x, y)
            item.pressTime -= 100
            mouseRelease(item, x, y)
            fuzzyCompare(parameter(data.id), data.reset, 1e-6)
            fuzzyCompare(item.value, data.reset, 1e-6)
        }

        function test_noResetAfterAPressOrAGap_data() {
            return [
                { tag: "long press first", held: 200, gap: 100 },
                { tag: "taps 400 ms apart", held: 50, gap: 400 }
            ]
        }

        function test_noResetAfterAPressOrAGap(data) {
            var item = show(control(KorvoSynthEngine.Osc2Fine))
            kernel.setParameter(KorvoSynthEngine.Osc2Fine, 0.9)
            item.taps = 0
            mousePress(item, 10, 10)
            item.pressTime -= data.held
            mouseRelease(item, 10, 10)
            item.firstTapTime -= data.gap
            mouseClick(item, 10, 10)
            compare(parameter(KorvoSynthEngine.Osc2Fine), 0.9)
        }

        function test_learnStoresForgetsAndPersists() {
            var item = show(control(KorvoSynthEngine.FilterCutoff))
            mouseClick(field("midiLearnField"))
            verify(synth.midiLearnMode)
            mouseClick(item)
            compare(synth.controlInFocus, item)
            compare(item.caption, "N/A")
            // Every other control fades, on every panel.
            tryCompare(control(KorvoSynthEngine.FilterResonance), "opacity", 0.25)
            tryCompare(control(KorvoSynthEngine.MasterVolume), "opacity", 0.25)
            tryCompare(control(KorvoSynthEngine.Lfo1Rate), "opacity", 0.25)
            compare(item.opacity, 1)
            var before = parameter(KorvoSynthEngine.FilterCutoff)
            controllerMoves(74, 10)
            compare(mappings.get(KorvoSynthEngine.FilterCutoff), 74)
            compare(item.cc, 74)
            compare(item.caption, "74")
            // Learning moves nothing.
            compare(parameter(KorvoSynthEngine.FilterCutoff), before)
            // What a restart reads back from the file.
            var reread = freshMappings.createObject(window)
            compare(reread.get(KorvoSynthEngine.FilterCutoff), 74)
            reread.destroy()

            mouseDoubleClickSequence(item)
            compare(item.cc, -1)
            compare(mappings.get(KorvoSynthEngine.FilterCutoff), -1)
            reread = freshMappings.createObject(window)
            compare(reread.get(KorvoSynthEngine.FilterCutoff), -1)
            reread.destroy()

            mouseClick(field("midiLearnField"))
            verify(!synth.midiLearnMode)
            compare(synth.controlInFocus, null)
        }

        function test_controllerReachesEveryMappedControl_data() {
            return [{ tag: "learn off", learn: false }, { tag: "learn on, nothing in focus", learn: true }]
        }

        function test_controllerReachesEveryMappedControl(data) {
            var ids = [KorvoSynthEngine.FilterCutoff, KorvoSynthEngine.DelayAmount, KorvoSynthEngine.Eg2Attack]
            for (var i = 0; i < ids.length; ++i) {
                mappings.set(ids[i], 30)
                control(ids[i]).cc = 30
                kernel.setParameter(ids[i], 0)
            }
            synth.midiLearnMode = data.learn
            controllerMoves(30, 127)
            for (i = 0; i < ids.length; ++i) {
                compare(parameter(ids[i]), 1)
                compare(control(ids[i]).value, 1)
                verify(control(ids[i]).flashing)
                mappings.clear(ids[i])
                control(ids[i]).cc = -1
            }
        }

        function test_unmappedControllerChangesNothing() {
            var before = []
            for (var id = 0; id < 121; ++id)
                before.push(parameter(id))
            controllerMoves(99, 100)
            for (id = 0; id < 121; ++id)
                compare(parameter(id), before[id], "parameter " + id)
        }

        function test_labels_data() {
            var E = KorvoSynthEngine
            return [
                { tag: "LFO 1 SYNC at RATE 1", id: E.Lfo1Sync, other: E.Lfo1Rate, otherValue: 1, value: 1, label: "1/128" },
                { tag: "LFO 1 SYNC at RATE 0", id: E.Lfo1Sync, other: E.Lfo1Rate, otherValue: 0, value: 1, label: "2" },
                { tag: "LFO 2 SYNC off", id: E.Lfo2Sync, other: E.Lfo2Rate, otherValue: 0.5, value: 0, label: "OFF" },
                { tag: "ARP SYNC at RATE 0.5", id: E.ArpeggiatorSync, other: E.ArpeggiatorRate, otherValue: 0.5, value: 1, label: "1/8" },
                { tag: "delay SYNC at TIME 0.5", id: E.DelayTimeSync, other: E.DelayTime, otherValue: 0.5, value: 1, label: "1/8" },
                { tag: "delay SYNC at TIME 1", id: E.DelayTimeSync, other: E.DelayTime, otherValue: 1, value: 1, label: "2" },
                { tag: "PERF TIME", id: E.Portamento, value: 0.25, label: "500 ms" },
                { tag: "PERF TIME at the top", id: E.Portamento, value: 1, label: "2000 ms" },
                { tag: "TRANSPOSE up an octave", id: E.GlobalTranspose, value: 0.75, label: "12" },
                { tag: "TRANSPOSE down two", id: E.GlobalTranspose, value: 0, label: "-24" },
                { tag: "OSC 2 waveform between steps", id: E.Osc2Waveform, value: 0.5, label: "sqr" },
                { tag: "OSC 1 waveform just below 1", id: E.Osc1Waveform, value: 0.99, label: "tri" },
                { tag: "OCTAVE at 5/6", id: E.Osc1Octave, value: 5 / 6, label: "2" },
                { tag: "OCTAVE at 0.4", id: E.Osc2Octave, value: 0.4, label: "0" },
                { tag: "SUB OCTAVE default", id: E.SubOctave, value: 0.33, label: "-2" },
                { tag: "SEMITONE full octave", id: E.Osc2Coarse, value: 1, label: "12" },
                { tag: "PORTAMENTO just above 0", id: E.PortamentoSwitch, value: 0.5, label: "on" },
                { tag: "LFO 1 PHASE below 1", id: E.Lfo1PhaseMode, value: 0.9, label: "FREE" },
                { tag: "ARP MODE 3/4", id: E.ArpeggiatorMode, value: 0.75, label: "UP/\nDWN II" },
                { tag: "filter MODE notch", id: E.FilterMode, value: 1, label: "NOTCH" },
                { tag: "voice MODE at 0.99", id: E.Mode, value: 0.99, label: "mono" },
                { tag: "STEPS", id: E.ArpeggiatorSteps, value: 2 / 3, label: "2" }
            ]
        }

        function test_labels(data) {
            if (data.other !== undefined)
                kernel.setParameter(data.other, data.otherValue)
            kernel.setParameter(data.id, data.value)
            compare(control(data.id).valueLabel, data.label)
        }

        function test_pulseWidthOnlyForTheSquare() {
            var width = control(KorvoSynthEngine.Osc1PulseWidth)
            kernel.setParameter(KorvoSynthEngine.Osc1Waveform, 0)
            verify(!width.enabled)
            kernel.setParameter(KorvoSynthEngine.Osc1Waveform, 1 / 3)
            verify(width.enabled)
            kernel.setParameter(KorvoSynthEngine.Osc1Waveform, 0)
            synth.midiLearnMode = true
            verify(width.enabled)
        }

        function test_tempoNudgeStaysInRange_data() {
            return [
                { tag: "+ at 200", start: 200, step: 1, tempo: 200 },
                { tag: "- at 60", start: 60, step: -1, tempo: 60 },
                { tag: "+ at 120", start: 120, step: 1, tempo: 121 },
                { tag: "- from far above", start: 240, step: -1, tempo: 200 }
            ]
        }

        function test_tempoNudgeStaysInRange(data) {
            var host = controller.audioManager.host
            // The engine's tempo sets the transport's as well.
            kernel.tempo = data.start
            compare(host.tempo, data.start)
            compare(field("tempoField").value.text, data.start.toFixed(1))
            synth.nudgeTempo(data.step)
            compare(host.tempo, data.tempo)
            kernel.tempo = 120
        }

        function test_hostClockDisablesTheFields() {
            var host = controller.audioManager.host
            var clock = field("clockSourceField")
            compare(clock.model, ["Internal", "Midi Clock", "Link"])
            compare(clock.value.text, "Internal")
            verify(clock.enabled)
            host.clockSource = 3
            compare(clock.model, ["Host"])
            compare(clock.value.text, "Host")
            verify(!clock.enabled)
            verify(!field("tempoField").enabled)
            host.clockSource = 0
            verify(field("tempoField").enabled)
        }

        // Closed, the browser is still built once the window shows, so
        // that opening it waits for nothing.
        function test_browserIsBuiltOnceTheWindowShows() {
            var browser = findChild(synth, "browser")
            verify(!synth.patchBrowserOpen)
            tryVerify(function() { return browser.status === Loader.Ready }, 5000)
            verify(findChild(browser.item, "browserPatch"))
            verify(!browser.visible)
        }

        function test_patchFieldOpensTheBrowser() {
            var patch = field("patchField")
            var name = kernel.patch.name
            kernel.patch.modified = false
            compare(patch.value.text, name + " ")
            kernel.setParameter(KorvoSynthEngine.FilterCutoff, 0.123)
            compare(patch.value.text, name + " *")
            synth.splitView.open()
            mouseClick(patch)
            verify(synth.patchBrowserOpen)
            verify(findChild(synth, "browser").visible)
            verify(!synth.splitView.fullscreen)
            synth.barItem.logoClicked()
            verify(!synth.patchBrowserOpen)
            kernel.patch.revert()
        }

        // With the playing area at full height the panels have no room: the
        // display bar above keeps its clicks, and a drag on PATCH turns no
        // control hidden under it.
        function test_fullPlayingAreaLeavesTheBarAlone() {
            kernel.patch.modified = false
            kernel.setParameter(KorvoSynthEngine.FilterCutoff, 0.3)
            var knob = show(control(KorvoSynthEngine.FilterCutoff))
            synth.splitView.open()
            tryCompare(synth.splitView, "topItemHeight", 0)
            waitForFrame(synth)
            var learn = field("midiLearnField")
            mouseClick(learn)
            verify(synth.midiLearnMode, "the click on MIDI LEARN reached the field")
            mouseClick(learn)
            verify(!synth.midiLearnMode)
            // A drag where the CUTOFF knob would be if the panels still
            // lay over the bar.
            var at = knob.mapToItem(synth, knob.width / 2, knob.height / 2)
            var y = Math.max(4, Math.min(synth.barItem.height - 4, at.y))
            mouseDrag(synth, at.x, y, 0, 30)
            fuzzyCompare(parameter(KorvoSynthEngine.FilterCutoff), 0.3, 1e-6)
            var patch = field("patchField")
            synth.splitView.close()
            tryCompare(synth.splitView, "fullscreen", false)
            tryCompare(synth.splitView, "bottomHeight", synth.splitView.minimumHeight)
            synth.patchBrowserOpen = false
            patch.checked = false
            kernel.patch.revert()
        }

        // The keyboard settings, at full height, are panel controls too.
        function openKeyboardSettings() {
            synth.splitView.open()
            tryCompare(synth.splitView, "topItemHeight", 0)
            var settings = findChild(synth, "keyboardSettings")
            tryVerify(function() { return settings.visible && settings.height > 0 })
            waitForFrame(synth)
        }

        function closeKeyboardSettings() {
            synth.splitView.close()
            tryCompare(synth.splitView, "fullscreen", false)
            tryCompare(synth.splitView, "bottomHeight", synth.splitView.minimumHeight)
        }

        function test_keyboardSettingsLearn() {
            openKeyboardSettings()
            var id = KorvoSynthEngine.ModWheelFilterCutoff
            var item = show(control(id))
            kernel.setParameter(id, 0.5)
            mouseClick(field("midiLearnField"))
            mouseClick(item)
            compare(synth.controlInFocus, item)
            tryCompare(control(KorvoSynthEngine.ModWheelFilterResonance), "opacity", 0.25)
            tryCompare(control(KorvoSynthEngine.FilterCutoff), "opacity", 0.25)
            controllerMoves(21, 10)
            compare(mappings.get(id), 21)
            compare(parameter(id), 0.5)
            mouseClick(field("midiLearnField"))
            verify(!synth.midiLearnMode)
            controllerMoves(21, 127)
            compare(parameter(id), 1)
            controllerMoves(21, 0)
            compare(parameter(id), 0)
            mappings.clear(id)
            item.cc = -1
            closeKeyboardSettings()
        }

        // RANGE turns as far per pixel as any knob, and small moves add up.
        function test_rangeKnobDrag_data() {
            return [
                { tag: "slow, 2 px at a time", step: 2, distance: 120, range: 1 / 6 },
                { tag: "short of a knob's full throw", step: 10, distance: 450, range: 5 / 6 },
                { tag: "a knob's full throw", step: 10, distance: 500, range: 1 }
            ]
        }

        function test_rangeKnobDrag(data) {
            openKeyboardSettings()
            var item = show(control(KorvoSynthEngine.PitchBendRange))
            kernel.setParameter(KorvoSynthEngine.PitchBendRange, 0)
            var x = item.width / 2
            var y = item.height / 2
            mousePress(item, x, y)
            for (var moved = data.step; moved <= data.distance; moved += data.step)
                mouseMove(item, x, y - moved, -1, Qt.LeftButton)
            mouseRelease(item, x, y - data.distance)
            // 500 pixels for the range at the middle sensitivity, as for
            // every knob of the panels (test_knobAndSliderSend).
            fuzzyCompare(item.value, Math.min(1, data.distance / 500), 1e-6)
            fuzzyCompare(parameter(KorvoSynthEngine.PitchBendRange), data.range, 1e-6)
            closeKeyboardSettings()
        }

        function test_remoteRequestAndAlertAsk() {
            var before = window.children.length
            controller.allowRemoteConnection(null)
            compare(window.children.length, before + 1)
            var dialog = window.children[window.children.length - 1]
            verify(dialog.text.indexOf("A remote connection is being requested. Accept?") === 0)
            dialog.noClicked()
            dialog.destroy()
            controller.alert("Something went wrong")
            dialog = window.children[window.children.length - 1]
            compare(dialog.text, "Something went wrong")
            dialog.destroy()
        }

        // An alert naming a patch called "<b>x</b>" shows those characters:
        // the text is as wide as the plain string, not as the bold "x".
        function test_alertShowsMarkupAsText() {
            var message = "Cannot load <b>x</b><img src=\"file:///nothing.png\">"
            controller.alert(message)
            var dialog = window.children[window.children.length - 1]
            var text = findChild(dialog, "dialogText")
            verify(text)
            compare(text.text, message)
            metrics.font = text.font
            metrics.text = message
            waitForFrame(dialog)
            fuzzyCompare(text.contentWidth, Math.min(text.width, metrics.advanceWidth), 2)
            dialog.destroy()
        }

        function test_loadingAPatchMovesTheControls() {
            var manager = controller.patchManager
            var start = manager.patch
            manager.next()
            var patch = manager.patch
            verify(patch !== start)
            var ids = [KorvoSynthEngine.FilterCutoff, KorvoSynthEngine.Eg1Release, KorvoSynthEngine.DelayAmount,
                       KorvoSynthEngine.Osc2Octave, KorvoSynthEngine.ReverbAmount]
            for (var i = 0; i < ids.length; ++i)
                fuzzyCompare(control(ids[i]).value, parameter(ids[i]), 1e-6)
            manager.patch = start
        }
    }
}
