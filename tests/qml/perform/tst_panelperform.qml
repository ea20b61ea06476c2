import QtQuick 2.7
import QtTest 1.1
import ".."
import Velmora 1.0
import "qrc:/qml"
import "qrc:/styles"

// The performance area: which play surface the playground mode shows, the
// keyboard settings at full height, the strum strips' slots.
Item {
    id: window
    width: 1000
    height: 500

    property alias style: desktopStyle
    DesktopStyle { id: desktopStyle }
    FontLoader { id: mainFont; source: "qrc:/fonts/OpenSans-Regular.ttf" }
    FontLoader { id: titleFont; source: "qrc:/fonts/gobold.ttf" }

    PanelPerform {
        id: perform
        anchors.fill: parent
    }

    SignalSpy { id: toggleSpy; target: perform; signalName: "toggleFullscreen" }

    // Touch moves reach the items with the next frame: a change here asks
    // for one.
    Rectangle { id: poke; x: 0; width: 1; height: 1; color: "transparent" }

    KorvoTestCase {
        name: "PanelPerform"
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

        // What the area hides is built once the window has shown a frame.
        function init() {
            tryVerify(function() {
                return find(perform, "keyboard") && find(perform, "chorder")
                       && find(perform, "keyboardSettings")
            })
        }

        function cleanup() {
            controller.settings.selectedPlaygroundMode = 0
            perform.fullscreen = false
        }

        function test_playgroundMode_data() {
            return [{ tag: "keyboard", mode: 0, keyboard: true, chorder: false },
                    { tag: "chorder", mode: 1, keyboard: false, chorder: true },
                    { tag: "neither", mode: -1, keyboard: false, chorder: false }]
        }

        function test_playgroundMode(data) {
            controller.settings.selectedPlaygroundMode = data.mode
            compare(find(perform, "keyboard").visible, data.keyboard)
            compare(find(perform, "chorder").visible, data.chorder)
        }

        function test_strummersFollowTheSplit_data() {
            return [{ tag: "full screen", fullscreen: true, divisions: 32 },
                    { tag: "split", fullscreen: false, divisions: 16 }]
        }

        function test_strummersFollowTheSplit(data) {
            controller.settings.selectedPlaygroundMode = 1
            perform.fullscreen = !data.fullscreen
            perform.fullscreen = data.fullscreen
            for (var name of ["leftStrummer", "rightStrummer"]) {
                var strip = find(perform, name)
                strip.collectItems()
                compare(strip.divisions, data.divisions)
                compare(strip.items.length, data.divisions)
                var ids = strip.items.map(function(s) { return s.divisionId }).sort(function(a, b) { return a - b })
                compare(ids[0], 1)
                compare(ids[ids.length - 1], data.divisions)
            }
        }

        function test_closingTheSplitReleasesAHeldStrum() {
            controller.settings.selectedPlaygroundMode = 1
            perform.fullscreen = true
            settle()
            var chorder = find(perform, "chorder")
            chorder.collectItems()
            var key = chorder.items[0]
            mouseClick(key, key.width / 2, key.width / 2)
            var strip = find(perform, "leftStrummer")
            var touch = touchEvent(strip)
            touch.press(0, strip, strip.width / 2, strip.height - 2).commit()
            recorder.clear()
            perform.fullscreen = false
            var messages = recorder.messages()
            compare(messages.length, 1)
            compare(messages[0][0] & 0xF0, 0x80)
            touch.release(0, strip, strip.width / 2, strip.height - 2).commit()
        }

        function test_keyboardSettingsOnlyAtFullHeight() {
            var settings = find(perform, "keyboardSettings")
            verify(!settings.visible)
            perform.fullscreen = true
            verify(settings.visible)
            verify(find(perform, "keyboard").mapToItem(perform, 0, 0).y >= settings.height)
        }

        function test_settingsButtonsToggleTheSplit() {
            toggleSpy.clear()
            var button = find(find(perform, "keyboard"), "settingsButton")
            mousePress(button)
            mouseRelease(button)
            compare(toggleSpy.count, 1)
            controller.settings.selectedPlaygroundMode = 1
            button = find(find(perform, "chorder"), "settingsButton")
            mousePress(button)
            mouseRelease(button)
            compare(toggleSpy.count, 2)
        }
    }
}
