import QtQuick 2.7
import QtTest 1.1
import Velmora 1.0
import "qrc:/qml"
import "qrc:/styles"

// The menu's MIDI and connections pages on the real controller.
Item {
    id: window
    width: 400
    height: 600

    property alias style: desktopStyle
    DesktopStyle { id: desktopStyle }
    FontLoader { id: mainFont; source: "qrc:/fonts/OpenSans-Regular.ttf" }
    FontLoader { id: titleFont; source: "qrc:/fonts/gobold.ttf" }

    Item {
        id: holder
        width: 400
        height: 600

        MenuMidi { id: midiPage }
        MenuConnection { id: connectionPage; visible: false }
    }

    Component {
        id: connectionComponent
        Connection {}
    }

    TestCase {
        name: "Menus"
        when: windowShown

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

        function init() {
            midiPage.visible = true
            connectionPage.visible = false
        }

        function emptyText(page, list) {
            return find(find(page, list), "emptyText")
        }

        function test_midiPageEmptyTexts() {
            midiPorts.set([], [])
            var inputs = emptyText(midiPage, "inputs")
            var outputs = emptyText(midiPage, "outputs")
            compare(inputs.text, "No input devices")
            compare(outputs.text, "No output devices")
            verify(inputs.visible)
            verify(outputs.visible)
        }

        function count(parent, name) {
            var n = parent.objectName === name ? 1 : 0
            for (var i = 0; i < parent.children.length; ++i)
                n += count(parent.children[i], name)
            return n
        }

        // One row for each device and none left of the lists before, each
        // row where its list put it: a click lands on the row it aims at.
        function rowsSettled(page, names) {
            var inputs = find(page, "inputs")
            var outputs = find(page, "outputs")
            if (isPolishScheduled(inputs.parent) || isPolishScheduled(inputs.item)
                    || isPolishScheduled(outputs.item))
                return false
            for (var i = 0; i < names.length; ++i) {
                if (count(page, "device_" + names[i]) !== 1)
                    return false
            }
            return true
        }

        function test_midiRowsFlipTheirDevice() {
            midiPorts.set(["Keys In"], ["Synth Out", "Drums Out"])
            tryVerify(function() { return rowsSettled(midiPage, ["Keys In", "Synth Out", "Drums Out"]) })
            verify(!emptyText(midiPage, "inputs").visible)
            verify(!emptyText(midiPage, "outputs").visible)
            verify(find(midiPage, "device_Keys In"))
            verify(find(midiPage, "device_Drums Out"))

            var device = controller.midiManager.outputDevices[0]
            var row = find(midiPage, "device_" + device.name)
            var before = device.active
            mouseClick(row)
            tryCompare(device, "active", !before)
            compare(find(row, "check").opacity, device.active ? 1.0 : 0.4)
            mouseClick(row)
            tryCompare(device, "active", before)

            // The lamp lights with the port's traffic.
            var input = controller.midiManager.inputDevices[0]
            var lamp = find(find(midiPage, "device_Keys In"), "lamp")
            input.activity = true
            compare(lamp.imageColor, controller.settings.highlightColor)
            input.activity = false
            compare(lamp.imageColor, controller.settings.foregroundColor)
            midiPorts.set([], [])
        }

        function test_connectionPageEmptyText() {
            midiPage.visible = false
            connectionPage.visible = true
            var text = find(connectionPage, "emptyText")
            compare(text.text, "No connections available")
            compare(controller.connectionManager.connections.length, 0)
            verify(text.visible)
        }

        // Latency samples are round trips: the connection shows half.
        function test_connectionTitle_data() {
            return [{ tag: "idle", active: false, samples: [24], text: "Pad" },
                    { tag: "active without a ping", active: true, samples: [], text: "Pad" },
                    { tag: "active", active: true, samples: [24], text: "Pad [12 ms]" },
                    { tag: "rounded", active: true, samples: [15], text: "Pad [8 ms]" }]
        }

        function test_connectionTitle(data) {
            var connection = createTemporaryObject(connectionComponent, window, { "name": "Pad" })
            for (var i = 0; i < data.samples.length; ++i)
                connection.latency = data.samples[i]
            connection.active = data.active
            compare(connectionPage.title(connection), data.text)
        }
    }
}
