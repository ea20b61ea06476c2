import QtQuick 2.7
import QtTest 1.1
import ".."
import Velmora 1.0
import "qrc:/qml"
import "qrc:/styles"

// The chord pad on the real controller: its controls, the chord keys and
// the strum strips.
Item {
    id: window
    width: 900
    height: 330

    property alias style: desktopStyle
    DesktopStyle { id: desktopStyle }
    FontLoader { id: mainFont; source: "qrc:/fonts/OpenSans-Regular.ttf" }
    FontLoader { id: titleFont; source: "qrc:/fonts/gobold.ttf" }

    readonly property var engine: controller.kernel.chorder

    // What the keys are drawn on, as in the program.
    Rectangle {
        id: background
        anchors.fill: parent
        color: controller.settings.backgroundColor
    }

    Chorder {
        id: chorder
        anchors.fill: parent
    }

    SignalSpy { id: openSpy; target: chorder; signalName: "open" }

    // Touch moves reach the items with the next frame: a change here asks
    // for one.
    Rectangle { id: poke; x: 0; width: 1; height: 1; color: "transparent" }

    KorvoTestCase {
        name: "Chorder"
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

        function statuses() {
            return recorder.messages().map(function(m) { return m[0] & 0xF0 })
        }

        function notesWith(status) {
            return recorder.messages().filter(function(m) { return (m[0] & 0xF0) === status })
                                      .map(function(m) { return m[1] }).sort()
        }

        // The rows the pad starts with, which are those of a layout.
        property string startRows: ""

        function initTestCase() {
            startRows = JSON.stringify(engine.layoutPresets)
        }

        function cleanup() {
            restoreTheWindow()
            if (JSON.stringify(engine.layoutPresets) === startRows)
                return
            for (var name in engine.layouts)
                if (JSON.stringify(engine.layouts[name]) === startRows)
                    engine.selectedLayout = name
            compare(JSON.stringify(engine.layoutPresets), startRows)
        }

        function init() {
            find(chorder, "panButton").checked = false
            engine.hold = false
            engine.mode = 0
            engine.octave = 48
            engine.panning = false
            recorder.clear()
        }

        function test_keysFillTheRows() {
            var rows = engine.layoutModel
            verify(rows.length > 0)
            var expected = 0
            for (var r = 0; r < rows.length; ++r)
                expected += rows[r].keys.length
            chorder.collectItems()
            compare(chorder.items.length, expected)
        }

        // The pad at the split's lowest height, as wide as in windows 800,
        // 1024 and 1280 pixels wide: every key within the pad, the side
        // buttons within the pad's height, the texts legible and whole.
        function test_fitsTheWindow_data() {
            // Where the width allows, a cell is a third of the pad's height.
            return [{ tag: "800", width: 751, thirdOfHeight: false },
                    { tag: "1024", width: 975, thirdOfHeight: true },
                    { tag: "1280", width: 1231, thirdOfHeight: true }]
        }

        function test_fitsTheWindow(data) {
            var pad = createTemporaryObject(padComponent, window,
                                            { width: data.width, height: 3 * window.style.defaultWidth + window.style.margin })
            waitForFrame(pad)
            var area = find(pad, "pad")
            pad.collectItems()
            verify(pad.items.length > 0)
            if (data.thirdOfHeight)
                compare(pad.cellWidth, area.height / 3)
            for (var i = 0; i < pad.items.length; ++i) {
                var key = pad.items[i]
                var at = key.mapToItem(area, 0, 0)
                verify(at.x >= -0.5 && at.x + key.width <= area.width + 0.5, key.objectName + " at " + at.x)
            }
            var buttons = ["modeButton", "holdButton", "intervalBox", "panButton", "settingsButton",
                           "octaveUpButton", "octaveDownButton"]
            for (var b = 0; b < buttons.length; ++b) {
                var button = find(pad, buttons[b])
                var top = button.mapToItem(pad, 0, 0).y
                verify(top >= 0 && top + button.height <= pad.height, buttons[b] + " from " + top + " to "
                       + (top + button.height) + " in " + pad.height)
            }
        }

        // Whether the pixel is drawn: it differs from the background.
        function inked(image, x, y) {
            var c = image.pixel(x, y)
            var b = background.color
            return Math.abs(c.r - b.r) + Math.abs(c.g - b.g) + Math.abs(c.b - b.b) > 0.3
        }

        // Inside the outline of a key's hexagon (pointy top, corners at
        // 0.49 of its width from its centre), at x, y from its corner.
        function insideHexagon(size, x, y) {
            var r = 0.49 * size
            var dx = Math.abs(x - size / 2)
            var dy = Math.abs(y - size / 2)
            return dx <= Math.sqrt(3) / 2 * r && dy <= r - dx / Math.sqrt(3)
        }

        // Every drawn pixel of the area lies inside one of the keys.
        function verifyInkInsideKeys(area, keys, what) {
            var image = grabImage(area)
            var origins = keys.map(function(key) { return key.mapToItem(area, 0, 0) })
            var outside = 0
            var first = ""
            for (var y = 0; y < image.height; ++y) {
                for (var x = 0; x < image.width; ++x) {
                    if (!inked(image, x, y))
                        continue
                    var inside = false
                    for (var k = 0; k < keys.length && !inside; ++k)
                        inside = insideHexagon(keys[k].width, x + 0.5 - origins[k].x, y + 0.5 - origins[k].y)
                    if (!inside && outside++ === 0)
                        first = " first at " + x + "," + y
                }
            }
            compare(outside, 0, what + ": " + outside + " pixels outside the keys" + first)
        }

        function chordLines(key) {
            var lines = []
            for (var i = 0; find(key, "chordName" + i); ++i)
                lines.push(find(key, "chordName" + i))
            return lines
        }

        // Every key of every layout at the sizes of the pad in windows 800
        // and 1280 pixels wide, with the split at its lowest and higher:
        // the texts stay inside their own hexagon, none run into another,
        // and each chord name shows whole.
        function test_everyLayoutFitsItsKeys_data() {
            var rows = []
            var widths = [{ tag: "800", width: 751 }, { tag: "1280", width: 1231 }]
            var heights = [{ tag: "lowest", height: 3 * window.style.defaultWidth + window.style.margin },
                           { tag: "raised", height: 400 }]
            for (var w = 0; w < widths.length; ++w)
                for (var h = 0; h < heights.length; ++h)
                    rows.push({ tag: widths[w].tag + " " + heights[h].tag,
                                width: widths[w].width, height: heights[h].height })
            return rows
        }

        // The window as large as the pad, and nothing else drawn on it.
        function clearTheWindow(width, height) {
            chorder.visible = false
            window.width = Math.max(900, width)
            window.height = Math.max(330, height)
        }

        function restoreTheWindow() {
            window.width = 900
            window.height = 330
            chorder.visible = true
        }

        function test_everyLayoutFitsItsKeys(data) {
            clearTheWindow(data.width, data.height)
            var pad = createTemporaryObject(padComponent, window, { width: data.width, height: data.height })
            var area = find(pad, "pad")
            var layouts = Object.keys(engine.layouts)
            verify(layouts.length >= 9)
            for (var l = 0; l < layouts.length; ++l) {
                engine.selectedLayout = layouts[l]
                waitForFrame(pad)
                pad.collectItems()
                verify(pad.items.length > 0)
                for (var i = 0; i < pad.items.length; ++i) {
                    var key = pad.items[i]
                    var lines = chordLines(key)
                    compare(lines.map(function(line) { return line.text }).join(" "), key.chordName)
                    for (var n = 0; n < lines.length; ++n)
                        verify(!lines[n].truncated, layouts[l] + ": " + key.chordName + " is cut short")
                }
                verifyInkInsideKeys(find(pad, "honeycomb"), pad.items, layouts[l])
            }
        }

        // Every chord name of the chord table and of every preset, on a
        // key as small as the pad makes them at 800 pixels and at 1280:
        // inside the hexagon, whole, and no smaller than 7 pixels.
        function test_everyChordNameFitsAKey_data() {
            return [{ tag: "800", size: 40 }, { tag: "1280", size: 48 }, { tag: "large", size: 120 }]
        }

        function test_everyChordNameFitsAKey(data) {
            var names = Object.keys(engine.chords)
            var presets = engine.presets
            for (var p in presets)
                if (presets[p].chord && names.indexOf(presets[p].chord.name) < 0)
                    names.push(presets[p].chord.name)
            verify(names.length >= 39)
            clearTheWindow(0, 0)
            var key = createTemporaryObject(lonelyKey, background, { width: data.size })
            for (var i = 0; i < names.length; ++i) {
                key.model = { label: "C#", octave: 0, chord: { name: names[i] } }
                waitForFrame(key)
                var lines = chordLines(key)
                verify(lines.length >= 1 && lines.length <= 2)
                for (var n = 0; n < lines.length; ++n) {
                    verify(!lines[n].truncated, names[i] + " is cut short")
                    verify(lines[n].font.pixelSize >= 7)
                }
                verify(find(key, "noteLabel").font.pixelSize >= lines[0].font.pixelSize)
                verifyInkInsideKeys(key, [key], names[i])
            }
        }

        function test_keyLabelCarriesTheOctave() {
            var key = find(chorder, "chordKey0_0")
            var model = key.model
            compare(key.noteLabel, model.label + (Math.floor((48 + model.octave) / 12) - 1))
            engine.octave = 60
            compare(key.noteLabel, model.label + (Math.floor((60 + model.octave) / 12) - 1))
            compare(key.chordName, model.chord.name)
        }

        function test_pressPlaysTheChordAndSelectsTheKey() {
            var key = find(chorder, "chordKey0_1")
            var touch = touchEvent(chorder)
            touch.press(0, key, key.width / 2, key.width / 2).commit()
            verify(key.pressed)
            verify(key.selected)
            compare(engine.selectedKey, key.model)
            var on = notesWith(0x90)
            verify(on.length >= 3, "a chord sounds: " + on)
            touch.release(0, key, key.width / 2, key.width / 2).commit()
            verify(!key.pressed)
            verify(key.selected)
            compare(notesWith(0x80), on)

            // The corner of the key's square is outside the hexagon.
            recorder.clear()
            touch.press(1, key, 2, 2).commit()
            touch.release(1, key, 2, 2).commit()
            compare(recorder.messages().length, 0)
        }

        function test_slideOffAKeyReleasesIt() {
            var first = find(chorder, "chordKey0_0")
            var second = find(chorder, "chordKey0_1")
            var touch = touchEvent(chorder)
            touch.press(0, first, first.width / 2, first.width / 2).commit()
            var firstNotes = notesWith(0x90)
            recorder.clear()
            touch.move(0, second, second.width / 2, second.width / 2).commit()
            settle()
            compare(notesWith(0x80), firstNotes)
            verify(!first.pressed)
            verify(second.pressed)
            compare(engine.selectedKey, second.model)
            verify(!first.selected)
            touch.release(0, second, second.width / 2, second.width / 2).commit()
        }

        function test_strumPlaysTheSelectedChordStepByStep() {
            var key = find(chorder, "chordKey0_0")
            mouseClick(key, key.width / 2, key.width / 2)
            recorder.clear()
            var strip = find(chorder, "leftStrummer")
            compare(strip.divisions, 16)
            var slot = strip.height / 16
            var touch = touchEvent(strip)
            // The bottom slot is division 1, the one above it 2.
            touch.press(0, strip, strip.width / 2, strip.height - slot / 2).commit()
            compare(statuses(), [0x90])
            touch.move(0, strip, strip.width / 2, strip.height - 1.5 * slot).commit()
            settle()
            compare(statuses(), [0x90, 0x80, 0x90])
            var first = recorder.messages()[0][1]
            compare(recorder.messages()[1][1], first)
            verify(recorder.messages()[2][1] > first)
            touch.release(0, strip, strip.width / 2, strip.height - 1.5 * slot).commit()
            compare(statuses(), [0x90, 0x80, 0x90, 0x80])
            compare(strip.items.filter(function(s) { return s.selected }).length, 0)
        }

        function test_intervalChoices() {
            var box = find(chorder, "intervalBox")
            compare(box.model, ["2m", "2M", "3m", "3M", "4P", "4A", "5P", "6m", "6M", "7m", "7M"])
            box.activated(4)
            compare(engine.melodicInterval, 5)
            box.activated(0)
            compare(engine.melodicInterval, 1)
            box.activated(6)
            compare(engine.melodicInterval, 7)
            compare(box.currentIndex, 6)
        }

        function test_octaveButtons() {
            mouseClick(find(chorder, "octaveUpButton"))
            compare(engine.octave, 60)
            wait(300)
            mouseClick(find(chorder, "octaveDownButton"))
            wait(300)
            mouseClick(find(chorder, "octaveDownButton"))
            compare(engine.octave, 36)
        }

        function test_modeHoldPanAndSettings() {
            var mode = find(chorder, "modeButton")
            compare(mode.label.text, "PLAY")
            mouseClick(mode)
            compare(engine.mode, 1)
            compare(mode.label.text, "SEL.")
            mouseClick(mode)
            compare(engine.mode, 0)

            mouseClick(find(chorder, "holdButton"))
            verify(engine.hold)

            // Panning while held, and on after the click that checks it.
            var pan = find(chorder, "panButton")
            mousePress(pan)
            verify(engine.panning)
            verify(!find(chorder, "padArea").enabled)
            mouseRelease(pan)
            verify(pan.checked)
            verify(engine.panning)
            mouseClick(pan)
            verify(!pan.checked)
            verify(!engine.panning)
            verify(find(chorder, "padArea").enabled)

            openSpy.clear()
            var settings = find(chorder, "settingsButton")
            mousePress(settings)
            mouseRelease(settings)
            compare(openSpy.count, 1)
        }
    }

    Component {
        id: padComponent
        Chorder {}
    }

    Component {
        id: lonelyKey
        ChorderKey { engine: window.engine }
    }
}
