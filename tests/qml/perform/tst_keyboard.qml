import QtQuick 2.7
import QtTest 1.1
import ".."
import Velmora 1.0
import "qrc:/qml"
import "qrc:/styles"

// The on-screen keyboard on the real controller: what each touch sends on
// its way to the synthesizer, the wheels, and the keyboard settings.
Item {
    id: window
    // Twelve visible keys exactly 60 pixels wide, one pixel apart, and keys
    // 127 pixels high: touch positions map to whole fractions.
    width: 813
    height: 500

    property alias style: desktopStyle
    DesktopStyle { id: desktopStyle }
    FontLoader { id: mainFont; source: "qrc:/fonts/OpenSans-Regular.ttf" }
    FontLoader { id: titleFont; source: "qrc:/fonts/gobold.ttf" }

    readonly property var engine: controller.kernel.keyboard

    Keyboard {
        id: keyboard
        width: 813
        height: 175
    }

    KeyboardSettings {
        id: settings
        y: 200
        width: 813
        height: 170
    }

    SignalSpy { id: parameterSpy; target: controller.kernel; signalName: "parameterChanged" }

    // Touch moves reach the items with the next frame: a change here asks
    // for one.
    Rectangle { id: poke; x: 0; width: 1; height: 1; color: "transparent" }

    KorvoTestCase {
        name: "Keyboard"
        when: windowShown

        function settle() {
            poke.x = 1 - poke.x
            waitForFrame(poke)
        }

        function find(parent, name) {
            if (parent.objectName === name)
                return parent
            for (var i = 0; i < parent.children.length; ++i) {
                var found = find(parent.children[i], name)
                if (found)
                    return found
            }
            return null
        }

        function key(note) {
            var item = find(keyboard, "key" + note)
            verify(item, "no key for note " + note)
            return item
        }

        // Messages since the last clear, as [status, data1] pairs, with the
        // data2 byte where it matters.
        function sent(withData2) {
            var all = recorder.messages()
            var out = []
            for (var i = 0; i < all.length; ++i)
                out.push(withData2 ? all[i] : [all[i][0], all[i][1]])
            return out
        }

        function init() {
            engine.hold = false
            // The kernel's own values too: it hands a root or scale left by an
            // earlier case to the keyboard when the engine next renders.
            controller.kernel.setParameter(KorvoSynthEngine.KeyboardScale, 0)
            controller.kernel.setParameter(KorvoSynthEngine.KeyboardRootKey, 0)
            engine.currentScale = 0
            engine.rootKey = 0
            engine.viewport = Qt.rect(36, 0, 12, 0)
            controller.settings.mpeEnabled = false
            controller.settings.mpePitchBendRange = 48
            keyboard.mpePitchBendRange = 48
            recorder.clear()
            // The rows just rebuilt: let the old items go.
            wait(0)
        }

        function cleanup() {
            engine.panic()
            for (var c = 1; c <= 8; ++c)
                engine.handleMpeMidiIn(1, c, 0, 0)
            keyboard.activeKeys = [0, 0, 0, 0, 0, 0, 0, 0, 0]
            keyboard.touchesMpe = ({})
            keyboard.touches = ({})
            controller.midiManager.updatePitchBend(0)
            controller.midiManager.updateModWheel(0)
        }

        function luminance(c) {
            function channel(v) { return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4) }
            return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b)
        }

        function contrast(a, b) {
            var la = luminance(a), lb = luminance(b)
            return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05)
        }

        // Night and day, the labels read on their keys and the black keys
        // are dark against the white ones.
        function test_keysReadInBothModes_data() {
            return [ { tag: "night", mode: 0 }, { tag: "day", mode: 1 } ]
        }

        function test_keysReadInBothModes(data) {
            var before = controller.settings.colorSchemeMode
            controller.settings.colorSchemeMode = data.mode
            var white = findChild(keyboard, "key60")
            var black = findChild(keyboard, "key61")
            verify(white && black)
            var whiteLabel = findChild(white, "label")
            var blackLabel = findChild(black, "label")
            verify(contrast(whiteLabel.color, white.color) >= 4.5, "white key label " + whiteLabel.color)
            verify(contrast(blackLabel.color, black.color) >= 4.5, "black key label " + blackLabel.color)
            verify(luminance(black.color) < 0.1, "black key " + black.color)
            controller.settings.colorSchemeMode = before
        }

        function test_geometry() {
            compare(keyboard.keyWidth, 60)
            compare(key(48).x + find(keyboard, "keysArea").children[0].x, 0)
            var bar = find(keyboard, "scrollBar")
            var handle = find(bar, "handle")
            fuzzyCompare(handle.x, 36 / 104 * bar.width, 0.01)
            fuzzyCompare(handle.width, 12 / 104 * bar.width, 0.01)
            engine.setViewportX(1)
            fuzzyCompare(handle.x + handle.width, bar.width, 0.01)
        }

        function test_slideToNeighbourReleasesOncePressesOnce() {
            var first = key(48)
            var touch = touchEvent(keyboard)
            touch.press(0, first, 30, 60).commit()
            touch.move(0, first, 40, 60).commit()
            settle()
            touch.move(0, first, 90, 60).commit()
            settle()
            touch.move(0, first, 100, 60).commit()
            settle()
            touch.release(0, first, 100, 60).commit()
            compare(sent(false), [[0x90, 48], [0x80, 48], [0x90, 49], [0x80, 49]])
        }

        function test_velocityFollowsHeight_data() {
            return [{ tag: "top", y: 0, velocity: 127 },
                    { tag: "middle", y: 63, velocity: 64 },
                    { tag: "bottom edge", y: 126, velocity: 1 }]
        }

        function test_velocityFollowsHeight(data) {
            mousePress(key(50), 30, data.y)
            mouseRelease(key(50), 30, data.y)
            var all = sent(true)
            compare(all[0][0], 0x90)
            compare(all[0][2], data.velocity)
        }

        function test_mpeEightTouchesTakeChannelsOneToEight() {
            controller.settings.mpeEnabled = true
            var touch = touchEvent(keyboard)
            for (var i = 0; i < 9; ++i)
                touch.press(i, key(48 + i), 30, 60)
            touch.commit()
            var expected = []
            for (var c = 1; c <= 8; ++c)
                expected.push([0x90 | c, 47 + c])
            // The ninth finger finds every channel held and sounds nothing.
            compare(sent(false), expected)

            recorder.clear()
            touch.release(8, key(56), 30, 60)
            for (var s = 0; s < 8; ++s)
                touch.stationary(s)
            touch.commit()
            compare(sent(false), [], "a silent finger lifted releases nobody's note")
            touch.release(2, key(50), 30, 60)
            for (s = 0; s < 8; ++s)
                if (s !== 2)
                    touch.stationary(s)
            touch.commit()
            compare(sent(false), [[0x83, 50]])
            touch.press(9, key(57), 30, 60)
            for (s = 0; s < 8; ++s)
                if (s !== 2)
                    touch.stationary(s)
            touch.commit()
            compare(sent(false), [[0x83, 50], [0x93, 57]], "the freed channel goes to the next finger")

            recorder.clear()
            for (var t = 0; t < 8; ++t)
                touch.release(t === 2 ? 9 : t, key(t === 2 ? 57 : 48 + t), 30, 60)
            touch.commit()
            var released = sent(false).map(function(m) { return m[0] }).sort()
            compare(released, [0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88])
        }

        function test_mpeSlideAndPressure() {
            controller.settings.mpeEnabled = true
            var touch = touchEvent(keyboard)
            touch.press(0, key(48), 30, 60).commit()
            // The centre of the next key: 64 / 48 of a step, one whole step up.
            touch.move(0, key(49), 30, 60).commit()
            settle()
            compare(sent(true), [[0x91, 48, 67], [0xE1, 42, 65]])
            recorder.clear()
            // Straight down: pressure only.
            touch.move(0, key(49), 30, 0).commit()
            settle()
            compare(sent(true), [[0xB1, 74, 127]])
            recorder.clear()
            // Back left of the start: the bend goes below the note.
            touch.move(0, key(48), 15, 0).commit()
            settle()
            var bend = sent(true)[0]
            compare(bend[0], 0xE1)
            compare(bend[2], 63)
            touch.release(0, key(48), 15, 0).commit()
            compare(sent(true)[1], [0x81, 48, 0])
        }

        function test_mpeSlidePastTheRangeStaysSevenBit() {
            controller.settings.mpeEnabled = true
            controller.settings.mpePitchBendRange = 2
            keyboard.mpePitchBendRange = 2
            var touch = touchEvent(keyboard)
            touch.press(0, key(48), 30, 60).commit()
            touch.move(0, key(59), 30, 60).commit()
            settle()
            compare(sent(true)[1], [0xE1, 127, 127])
            touch.release(0, key(59), 30, 60).commit()
        }

        function test_pitchWheelSpringsBackModWheelStays() {
            var pitch = find(keyboard, "pitchWheel")
            var mod = find(keyboard, "modWheel")
            mousePress(pitch, pitch.width / 2, 0)
            fuzzyCompare(controller.midiManager.pitchBend, 1, 0.001)
            mouseMove(pitch, pitch.width / 2, pitch.height * 3 / 4)
            fuzzyCompare(controller.midiManager.pitchBend, -0.5, 0.02)
            mouseRelease(pitch, pitch.width / 2, pitch.height * 3 / 4)
            compare(controller.midiManager.pitchBend, 0)

            mousePress(mod, mod.width / 2, mod.height / 4)
            mouseRelease(mod, mod.width / 2, mod.height / 4)
            fuzzyCompare(controller.midiManager.modWheel, 0.75, 0.02)
            // The wheel shows it by the next frame.
            tryVerify(function() { return Math.abs(mod.value - controller.midiManager.modWheel) < 0.001 }, 100)
        }

        function test_wheelHandlePosition_data() {
            return [{ tag: "plain at 0", sticky: false, value: 0, at: 1 },
                    { tag: "plain at 1", sticky: false, value: 1, at: 0 },
                    { tag: "sticky at rest", sticky: true, value: 0, at: 0.5 },
                    { tag: "sticky at top", sticky: true, value: 1, at: 0 },
                    { tag: "sticky at 0.5", sticky: true, value: 0.5, at: 0.25 }]
        }

        function test_wheelHandlePosition(data) {
            var wheel = createTemporaryObject(wheelComponent, window,
                                              { "sticky": data.sticky, "value": data.value })
            var handle = find(wheel, "handle")
            fuzzyCompare(handle.y + handle.height / 2, 2 + (wheel.height - 4) * data.at, 0.001)
        }

        function test_buttons() {
            mouseClick(find(keyboard, "holdButton"))
            verify(engine.hold)
            mouseClick(find(keyboard, "holdButton"))
            verify(!engine.hold)
            var touch = touchEvent(keyboard)
            touch.press(0, key(52), 30, 60).commit()
            verify(key(52).model.pressed)
            mouseClick(find(keyboard, "panicButton"))
            compare(recorder.messages().length, 1 + 128)
            verify(!key(52).model.pressed)
            touch.release(0, key(52), 30, 60).commit()
        }

        function test_chooseRootAndScale_data() {
            return [{ tag: "root D", box: "rootBox", index: 2, id: KorvoSynthEngine.KeyboardRootKey, value: 2 / 12,
                      text: "Root D" },
                    { tag: "root B", box: "rootBox", index: 11, id: KorvoSynthEngine.KeyboardRootKey, value: 11 / 12,
                      text: "Root B" },
                    { tag: "scale 1", box: "scaleBox", index: 1, id: KorvoSynthEngine.KeyboardScale, value: 1 / 22 },
                    { tag: "scale 21", box: "scaleBox", index: 21, id: KorvoSynthEngine.KeyboardScale, value: 21 / 22 }]
        }

        function test_chooseRootAndScale(data) {
            var box = find(settings, data.box)
            box.activated(data.index)
            fuzzyCompare(controller.kernel.getParameter(data.id), data.value, 1e-6)
            if (data.box === "rootBox") {
                compare(engine.rootKey, data.index)
            } else {
                compare(engine.currentScale, data.index)
                compare(box.displayText, "Scale " + engine.scales[data.index])
            }
            if (data.text)
                compare(box.displayText, data.text)
        }

        function test_scaleKeyClickStoresCustomScale() {
            settings.currentIndex = 0
            parameterSpy.clear()
            var expected = 2047 / 4095
            var first = find(settings, "scaleKey0")
            verify(first.visible)
            // The row places its keys in the window's next polish; until then
            // they all stand at its start, and the click lands on the last.
            tryVerify(function() { return !isPolishScheduled(first.parent) })
            mouseClick(first)
            var seen = []
            for (var i = 0; i < parameterSpy.count; ++i) {
                var args = parameterSpy.signalArguments[i]
                if (args[0] === KorvoSynthEngine.KeyboardScale || args[0] === KorvoSynthEngine.KeyboardScaleCustom)
                    seen.push(args[0])
            }
            compare(seen, [KorvoSynthEngine.KeyboardScale, KorvoSynthEngine.KeyboardScaleCustom])
            compare(controller.kernel.getParameter(KorvoSynthEngine.KeyboardScale), 1)
            fuzzyCompare(controller.kernel.getParameter(KorvoSynthEngine.KeyboardScaleCustom), expected, 1e-6)
            compare(engine.currentScale, 22)
            compare(find(settings, "scaleBox").displayText, "Scale Custom")
            verify(!engine.scale[0].active)
        }

        function test_rangeLabel_data() {
            return [{ tag: "0", value: 0, text: "0" },
                    { tag: "1/6", value: 1 / 6, text: "2" },
                    { tag: "2/6", value: 2 / 6, text: "3" },
                    { tag: "3/6", value: 3 / 6, text: "5" },
                    { tag: "4/6", value: 4 / 6, text: "7" },
                    { tag: "5/6 plays 12", value: 5 / 6, text: "12" },
                    { tag: "1", value: 1, text: "24" }]
        }

        function test_rangeLabel(data) {
            controller.kernel.setParameter(KorvoSynthEngine.PitchBendRange, data.value)
            settings.currentIndex = 3
            compare(find(settings, "rangeKnob").valueLabel, data.text)
        }

        // The routing control of a parameter.
        function control(id) {
            var found = findControl(settings, id)
            verify(found, "no control for parameter " + id)
            return found
        }

        function findControl(parent, id) {
            if (parent.isParameter === true && parent.parameterId === id)
                return parent
            for (var i = 0; i < parent.children.length; ++i) {
                var found = findControl(parent.children[i], id)
                if (found)
                    return found
            }
            return null
        }

        function test_routingSlidersFollowTheKernel() {
            settings.currentIndex = 1
            controller.kernel.setParameter(KorvoSynthEngine.ModWheelFilterCutoff, 0.25)
            fuzzyCompare(control(KorvoSynthEngine.ModWheelFilterCutoff).value, 0.25, 1e-6)
            settings.currentIndex = 2
            var slider = control(KorvoSynthEngine.AfterTouchFilterResonance)
            waitForFrame(slider)
            verify(slider.visible)
            mouseClick(slider, slider.width / 2, slider.height - 2)
            verify(controller.kernel.getParameter(KorvoSynthEngine.AfterTouchFilterResonance) < 0.1)
        }
    }

    Component {
        id: wheelComponent
        Wheel { width: 30; height: 104 }
    }
}
