import QtQuick 2.7
import QtTest 1.1
import ".."
import "qrc:/qml"
import "qrc:/styles"

Item {
    id: window
    width: 800
    height: 400

    property alias style: desktopStyle
    DesktopStyle { id: desktopStyle }
    FontLoader { id: mainFont; source: "qrc:/fonts/OpenSans-Regular.ttf" }

    Component {
        id: popupContent
        Rectangle { width: 120; height: 60; color: "grey" }
    }

    UIDisplay {
        id: display
        width: 600
        height: 48
        mode: 1

        UIDisplayField {
            id: first
            height: 48
            checkable: true
            label.text: "Bank"
            value.text: "Factory"
            popupDelegate: popupContent
        }
        UIDisplayField {
            id: second
            height: 48
            checkable: true
            label.text: "Patch"
            value.text: "Default"
            popupDelegate: popupContent
        }
        UIDisplayFieldCombo {
            id: combo
            height: 48
            label.text: "Device"
        }
        UIDisplayBeatTime {
            id: beat
            height: 48
        }
    }

    KorvoTestCase {
        name: "Display"
        when: windowShown

        function init() {
            tryCompare(display, "dirty", false)
            first.checked = false
            second.checked = false
        }

        function test_equalWidthsInModeOne() {
            var each = (600 - display.spacing * 3) / 4
            compare(first.width, each)
            compare(beat.width, each)
        }

        function test_lastFieldTakesTheRestInModeTwo() {
            display.mode = 2
            tryCompare(display, "dirty", false)
            compare(first.width, first.paintedWidth)
            compare(second.width, second.paintedWidth)
            var used = first.paintedWidth + second.paintedWidth + combo.paintedWidth + 3 * display.spacing
            compare(beat.width, 600 - used)
            display.mode = 1
        }

        function test_twoFieldsNeverCheckedAtOnce() {
            mouseClick(first)
            verify(first.checked)
            tryCompare(first.popup, "opened", true)
            mouseClick(second)
            verify(second.checked)
            verify(!first.checked)
            tryCompare(first.popup, "visible", false)
            tryCompare(second.popup, "opened", true)
            mouseClick(second)
            verify(!second.checked)
            tryCompare(second.popup, "visible", false)
        }

        function test_comboShowsNAForAnEmptyModel() {
            combo.model = []
            compare(combo.value.text, "N/A")
            combo.selectedOption = "Dummy 2"
            combo.model = ["Dummy 1", "Dummy 2", "A much longer device name"]
            compare(combo.value.text, "")
            compare(combo.currentIndex, 1)
            compare(combo.maxStringLength, 25)
            verify(combo.paintedWidth >= 25 * desktopStyle.margin * 0.75)
            combo.model = []
            compare(combo.value.text, "N/A")
        }

        function test_comboChoiceUnchecksAndActivates() {
            combo.model = ["One", "Two"]
            var chosen = -1
            var handler = function(index) { chosen = index }
            combo.activated.connect(handler)
            mouseClick(combo)
            verify(combo.checked)
            tryCompare(combo.popup, "opened", true)
            var list = combo.popup.contentItem.item
            verify(list)
            var entry = null
            tryVerify(function() {
                for (var i = 0; i < list.contentItem.children.length; ++i) {
                    var child = list.contentItem.children[i]
                    if (child.label && child.label.text === "Two")
                        entry = child
                }
                return entry !== null
            })
            waitForFrame(list)
            mouseClick(entry)
            compare(chosen, 1)
            compare(combo.currentIndex, 1)
            verify(!combo.checked)
            combo.activated.disconnect(handler)
        }

        function test_beatTimeText_data() {
            return [
                { tag: "start", time: 0, text: "000:0" },
                { tag: "two and a half bars", time: 2.5, text: "002:2" },
                { tag: "past a hundred", time: 123.3, text: "123:1" },
                { tag: "last beat of a bar", time: 7.99, text: "007:3" }
            ]
        }

        function test_beatTimeText(data) {
            compare(beat.beatText(data.time), data.text)
        }

        function test_beatTimeFollowsTheHost() {
            controller.audioManager.host.beatTime = 2.5
            var time = findChild(beat, "time")
            tryCompare(time, "text", "002:2")
            controller.audioManager.host.beatTime = 0
        }
    }
}
