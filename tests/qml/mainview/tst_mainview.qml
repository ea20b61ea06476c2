import QtQuick 2.7
import QtTest 1.1
import ".."

// The real root document in a 1024 x 768 window.
Item {
    id: top
    width: 1024
    height: 768

    Loader {
        id: rootLoader
        anchors.fill: parent
        source: "qrc:/qml/plugin.qml"
    }

    TextMetrics { id: metrics }

    KorvoTestCase {
        id: testCase
        name: "MainView"
        when: windowShown && rootLoader.status === Loader.Ready

        readonly property var settings: controller.settings
        property var mainView: null

        function initTestCase() {
            mainView = findChild(rootLoader.item, "mainView")
            verify(mainView)
        }

        // What a case changed of the window, the clock, the patch and the
        // screen.
        property var renamedPatch: null
        property string oldPatchName: ""
        property real oldScaleFactor: 0

        function cleanup() {
            if (oldScaleFactor > 0)
                controller.screenManager.scaleFactor = oldScaleFactor
            oldScaleFactor = 0
            if (renamedPatch)
                renamedPatch.name = oldPatchName
            renamedPatch = null
            controller.audioManager.host.clockSource = 0
            top.width = 1024
            top.height = 768
            mainView.focusHost = controller
            mainView.closeMenu()
            tryCompare(mainView, "isMenuOpen", false)
            tryVerify(function() { return findChild(rootLoader.item, "menuSettings") === null })
        }

        function names(entries) {
            var out = []
            for (var i = 0; i < entries.length; ++i)
                out.push(entries[i].name)
            return out
        }

        function menuModelNames() {
            var model = mainView.menuItem.model
            var out = []
            for (var i = 0; i < model.count; ++i)
                out.push(model.get(i).name)
            return out
        }

        function openPage(name) {
            var index = menuModelNames().indexOf(name)
            verify(index >= 0, name)
            mainView.openMenu(index)
            tryCompare(mainView, "isMenuOpen", true)
            wait(200) // the entry grows to the page's height
        }

        function settingsControl(objectName) {
            var list = findChild(rootLoader.item, "settingsList")
            verify(list, "the settings page is open")
            var item = findChild(list, objectName)
            verify(item, objectName)
            // Scroll its row to the top so that a click lands on it.
            var row = item
            while (row && row.rowIndex === undefined)
                row = row.parent
            list.positionViewAtIndex(row.rowIndex, ListView.Beginning)
            return item
        }

        function rowOf(item) {
            var row = item
            while (row && row.rowIndex === undefined)
                row = row.parent
            return row
        }

        function checkedButtons(prefix, count) {
            var list = findChild(rootLoader.item, "settingsList")
            var out = []
            for (var i = 0; i < count; ++i)
                if (findChild(list, prefix + i).checked)
                    out.push(i)
            return out
        }

        // --- the root document and the menu ----------------------------------

        // With Link the read-out counts the session's bars and beats, with
        // or without audio running (the session here is this machine's own).
        function test_linkBeatReadOut_data() {
            // Bars, then the beat within the bar, at 120 BPM in 4/4.
            return [{ tag: "start", seconds: 0, text: "000:0" },
                    { tag: "five seconds", seconds: 5, text: "002:2" },
                    { tag: "a minute", seconds: 60.7, text: "030:1" }]
        }

        function test_linkBeatReadOut(data) {
            var host = controller.audioManager.host
            rig.setLinkTime(data.seconds)
            host.clockSource = 2
            var readOut = findChild(rootLoader.item, "beatTime")
            verify(readOut.visible)
            tryCompare(findChild(readOut, "time"), "text", data.text)
            host.clockSource = 0
            verify(!readOut.visible)
            rig.setLinkTime(0)
        }

        // The display bar in a narrow and a wide window, with each clock
        // source and a short and a long patch name: every caption whole,
        // the patch name readable (elided at most) and all five patch
        // buttons whole inside the bar.
        function test_displayBarFits_data() {
            var sizes = [{ width: 800, height: 600 }, { width: 1280, height: 1024 }]
            var sources = ["Internal", "Midi Clock", "Link"]
            var names = [{ tag: "short", text: "Pad" },
                         { tag: "long", text: "Glass Cathedral Evening Choir Swell" }]
            var rows = []
            for (var s = 0; s < sizes.length; ++s)
                for (var c = 0; c < sources.length; ++c)
                    for (var n = 0; n < names.length; ++n)
                        rows.push({ tag: sizes[s].width + " " + sources[c] + " " + names[n].tag,
                                    width: sizes[s].width, height: sizes[s].height,
                                    source: c, name: names[n].text })
            return rows
        }

        function test_displayBarFits(data) {
            var host = controller.audioManager.host
            var patch = controller.kernel.patch
            var display = findChild(rootLoader.item, "display")
            var patchField = findChild(display, "patchField")
            // The logo as large as a screen of 120 dots per inch draws it.
            var screen = controller.screenManager
            oldScaleFactor = screen.scaleFactor
            screen.scaleFactor = Math.max(oldScaleFactor, 120 / screen.physicalDpi)
            // The bar lays out once a burst of changes settles: first to the
            // window and the name, then to the clock's fields.
            top.width = data.width
            top.height = data.height
            renamedPatch = patch
            oldPatchName = patch.name
            patch.name = data.name
            wait(50)
            tryVerify(function() { return !display.dirty }, 2000)
            host.clockSource = data.source
            wait(50)
            tryVerify(function() { return !display.dirty }, 2000)
            waitForFrame(display)

            var fields = ["midiLearnField", "clockSourceField", "beatTime", "tempoField", "patchField"]
            for (var f = 0; f < fields.length; ++f) {
                var field = findChild(display, fields[f])
                if (!field.visible)
                    continue
                var left = field.mapToItem(display, 0, 0).x
                verify(left >= 0 && left + field.width <= display.width + 0.5,
                       fields[f] + " from " + left + " to " + (left + field.width) + " in " + display.width)
                if (field.label !== undefined)
                    verify(!field.label.truncated, fields[f] + " reads " + field.label.text)
            }

            var buttons = ["saveButton", "revertButton", "randomizeButton", "previousButton", "nextButton"]
            var firstButton = findChild(patchField, buttons[0]).mapToItem(display, 0, 0).x
            for (var b = 0; b < buttons.length; ++b) {
                var button = findChild(patchField, buttons[b])
                var at = button.mapToItem(display, 0, 0).x
                verify(button.width >= 0.5 * rootLoader.item.style.defaultWidth, buttons[b] + " is " + button.width + " wide")
                verify(at >= 0 && at + button.width <= display.width + 0.5,
                       buttons[b] + " from " + at + " to " + (at + button.width) + " in " + display.width)
            }

            // A dozen letters of the name at least, or all of a shorter one,
            // left of the buttons.
            var value = patchField.value
            var valueLeft = value.mapToItem(display, 0, 0).x
            verify(valueLeft + value.width <= firstButton + 0.5)
            metrics.font = value.font
            metrics.text = data.name.substring(0, 12) + "\u2026"
            verify(!value.truncated || value.width >= metrics.width,
                   "the patch name gets " + value.width + " px")

        }

        // One form of the tempo, at start and after any change, whole or
        // not, in a narrow and a wide window.
        function test_tempoReadsOneForm_data() {
            return [{ tag: "800", width: 800, height: 600 }, { tag: "1280", width: 1280, height: 1024 }]
        }

        function test_tempoReadsOneForm(data) {
            top.width = data.width
            top.height = data.height
            var kernel = controller.kernel
            var field = findChild(rootLoader.item, "tempoField")
            var start = kernel.tempo
            var atStart = field.value.text
            compare(atStart, start.toFixed(1))
            kernel.tempo = start + 1
            compare(field.value.text, (start + 1).toFixed(1))
            kernel.tempo = start
            compare(field.value.text, atStart)
            kernel.tempo = 119.96
            compare(field.value.text, "120.0")
            kernel.tempo = 98.5
            compare(field.value.text, "98.5")
            verify(!field.value.truncated)
            kernel.tempo = start
        }

        function test_rootDocument() {
            verify(controller.loaded)
            compare(controller.fileManager, null)
            compare(rootLoader.item.style.defaultWidth, 48)
            compare(rootLoader.item.style.margin, 12)
            compare(rootLoader.item.style.isDesktop, true)
            var sm = controller.screenManager
            fuzzyCompare(rootLoader.item.mmToPx(25.4), sm.physicalDpi * sm.scaleFactor, 1e-3)
        }

        function test_desktopStandaloneMenu() {
            compare(menuModelNames(), ["Profile", "Midi", "Settings", "About", "Help"])
            var help = mainView.menuItem.model.get(4).url
            compare(help, settings.helpUrl)
            compare(mainView.menuItem.targetKind(help), "web")
        }

        function test_menuEntries_data() {
            return [
                { tag: "standalone desktop", hosted: false, os: "linux",
                  names: ["Profile", "Midi", "Settings", "About", "Help"] },
                { tag: "standalone windows", hosted: false, os: "windows",
                  names: ["Profile", "Midi", "Settings", "About", "Help"] },
                { tag: "standalone tablet", hosted: false, os: "ios",
                  names: ["Profile", "Connection", "Midi", "Settings", "About", "Help"] },
                { tag: "standalone phone", hosted: false, os: "android",
                  names: ["Profile", "Connection", "Midi", "Settings", "About", "Help"] },
                { tag: "hosted desktop", hosted: true, os: "osx",
                  names: ["Profile", "Settings", "About", "Help"] },
                { tag: "hosted tablet", hosted: true, os: "ios",
                  names: ["Profile", "Settings", "About", "Help"] }
            ]
        }

        function test_menuEntries(data) {
            compare(names(mainView.menuEntries(data.hosted, data.os)), data.names)
        }

        function test_masterFrameFollowsTheMasterConnection() {
            var frame = findChild(rootLoader.item, "masterFrame")
            verify(!frame.visible)
            controller.masterConnection = rig.makeConnection()
            verify(frame.visible)
            compare(frame.border.width, 1)
            compare(frame.border.color, settings.highlightColor)
            compare(frame.width, top.width)
            compare(frame.height, top.height)
            controller.masterConnection = null
            verify(!frame.visible)
        }

        function consentDialogs() {
            var found = []
            var children = rootLoader.item.children
            for (var i = 0; i < children.length; ++i)
                if (children[i].objectName === "remoteConsentDialog")
                    found.push(children[i])
            return found
        }

        // The question names the peer as it names itself, and goes when
        // the peer goes: a Yes then could only answer nobody.
        function test_consentDialogFollowsItsPeer() {
            var connection = rig.makeConnection()
            controller.incomingMasterConnection(connection)
            compare(consentDialogs().length, 1)
            var dialog = consentDialogs()[0]
            verify(dialog.text.indexOf("Tablet") > 0, dialog.text)
            connection.name = "Studio Pad"
            verify(dialog.text.indexOf("Studio Pad") > 0, dialog.text)
            connection.disconnected()
            tryVerify(function() { return consentDialogs().length === 0 })
            verify(controller.masterConnection === null)
        }

        function test_aNewRequestReplacesTheQuestion() {
            var first = rig.makeConnection()
            controller.incomingMasterConnection(first)
            var second = rig.makeConnection()
            second.name = "Phone"
            controller.incomingMasterConnection(second)
            tryVerify(function() { return consentDialogs().length === 1 })
            verify(consentDialogs()[0].text.indexOf("Phone") > 0)
            controller.rejectRemoteConnection(second)
            consentDialogs()[0].destroy()
            tryVerify(function() { return consentDialogs().length === 0 })
        }

        function test_viewButton_data() {
            return [
                { tag: "keyboard to chorder", from: 0, stored: 1 },
                { tag: "chorder back to keyboard", from: 1, stored: 0 }
            ]
        }

        function test_viewButton(data) {
            settings.selectedPlaygroundMode = data.from
            var button = findChild(mainView.navigationItem, "viewButton")
            mouseClick(button)
            compare(settings.selectedPlaygroundMode, data.stored)
            settings.selectedPlaygroundMode = 0
        }

        function test_menuHandsTheFocusOver() {
            var calls = []
            mainView.focusHost = {
                grabFocus: function() { calls.push("grab") },
                releaseFocus: function() { calls.push("release") }
            }
            // The menu button at the top of the navigation bar.
            mouseClick(mainView, 24, 24)
            tryCompare(mainView, "isMenuOpen", true)
            compare(calls, ["grab"])
            mouseClick(mainView, mainView.menuWidth + 24, 24)
            tryCompare(mainView, "isMenuOpen", false)
            compare(calls, ["grab", "release"])
        }

        function test_aboutPageShowsTheText() {
            openPage("About")
            var page = mainView.menuItem
            var text = null
            var walk = function(item) {
                if (item.text === controller.about)
                    text = item
                for (var i = 0; i < item.children.length && !text; ++i)
                    walk(item.children[i])
            }
            walk(page)
            verify(text, "the about text is shown")
            compare(text.wrapMode, Text.WordWrap)
        }

        // --- the settings page --------------------------------------------------

        function test_buildingTheSettingsPageWritesNothing() {
            settings.voices = settings.voices // the file exists
            var before = rig.settingsFile()
            verify(before.length > 0)
            openPage("Settings")
            wait(100)
            compare(rig.settingsFile(), before)
        }

        function test_settingsPageLayout() {
            openPage("Settings")
            var page = findChild(rootLoader.item, "menuSettings")
            compare(page.height, Math.min(3 * 12 + 2 * 48 * 14, top.height - 48 + 1))
            var list = findChild(page, "settingsList")
            compare(list.count, 14)
            // Background audio belongs to phones and tablets only.
            var hidden = findChild(list, "row4")
            compare(hidden.visible, false)
            compare(hidden.height, 0)
            verify(findChild(list, "row0").height > 0)
        }

        function test_midiInGrid() {
            openPage("Settings")
            mouseClick(settingsControl("clearAll"))
            compare(settings.midiInChannel, 0)
            compare(controller.midiManager.inChannel, 0)
            compare(checkedButtons("midiIn", 16), [])

            mouseClick(settingsControl("midiIn3"))
            compare(settings.midiInChannel, 8)
            compare(controller.midiManager.inChannel, 8)
            compare(checkedButtons("midiIn", 16), [3])
            mouseClick(settingsControl("midiIn3"))
            compare(settings.midiInChannel, 0)

            mouseClick(settingsControl("selectAll"))
            compare(settings.midiInChannel, 65535)
            compare(controller.midiManager.inChannel, 65535)
            compare(checkedButtons("midiIn", 16).length, 16)
        }

        function test_midiOutGrid() {
            openPage("Settings")
            mouseClick(settingsControl("midiOut9"))
            compare(settings.midiOutChannel, 9)
            compare(controller.midiManager.outChannel, 9)
            compare(checkedButtons("midiOut", 16), [9])
            mouseClick(settingsControl("midiOut0"))
            compare(settings.midiOutChannel, 0)
        }

        function test_mpeRange() {
            openPage("Settings")
            mouseClick(settingsControl("mpeRange36"))
            compare(settings.mpePitchBendRange, 36)
            compare(controller.kernel.mpePitchBendRange, 36)
            var list = findChild(rootLoader.item, "settingsList")
            var checked = []
            for (var n = 1; n <= 8; ++n)
                if (findChild(list, "mpeRange" + 12 * n).checked)
                    checked.push(12 * n)
            compare(checked, [36])
            mouseClick(settingsControl("mpeRange48"))
            compare(settings.mpePitchBendRange, 48)
        }

        function test_checkBoxes_data() {
            return [
                { tag: "MPE mode", name: "mpeCheckbox", setting: "mpeEnabled", kernel: "mpeEnabled" },
                { tag: "notifications", name: "notificationsCheckbox", setting: "notifications", kernel: "" },
                { tag: "day", name: "dayCheckbox", setting: "colorSchemeMode", kernel: "" }
            ]
        }

        function test_checkBoxes(data) {
            openPage("Settings")
            var box = settingsControl(data.name)
            var before = settings[data.setting]
            compare(box.checked, !!before)
            mouseClick(box)
            compare(!!settings[data.setting], !before)
            compare(box.checked, !before)
            if (data.kernel !== "")
                compare(controller.kernel[data.kernel], !before)
            mouseClick(box)
            compare(!!settings[data.setting], !!before)
            compare(box.checked, !!before)
        }

        function test_dayReachesTheScheme() {
            openPage("Settings")
            var night = String(settings.backgroundColor)
            mouseClick(settingsControl("dayCheckbox"))
            compare(settings.colorSchemeMode, 1)
            verify(String(settings.backgroundColor) !== night)
            mouseClick(settingsControl("dayCheckbox"))
            compare(settings.colorSchemeMode, 0)
            compare(String(settings.backgroundColor), night)
        }

        function test_swatchSetsTheScheme() {
            openPage("Settings")
            mouseClick(settingsControl("swatch3"))
            compare(settings.colorScheme, settings.colorSchemes[3])
            var list = findChild(rootLoader.item, "settingsList")
            for (var i = 0; i < settings.colorSchemes.length; ++i)
                compare(findChild(list, "swatch" + i).border.width, i === 3 ? 2 : 0)
            mouseClick(settingsControl("swatch0"))
            compare(settings.colorScheme, settings.colorSchemes[0])
        }

        function test_voicesSliderReachesTheKernel() {
            openPage("Settings")
            var slider = settingsControl("voicesSlider")
            compare(slider.to, controller.kernel.maxVoices)
            compare(slider.value, settings.voices)
            slider.value = 3
            compare(settings.voices, 3)
            compare(controller.kernel.voices, 3)
            compare(findChild(rowOf(slider), "rowValue").text, "3")
            slider.value = 8
            compare(settings.voices, 8)
            compare(controller.kernel.voices, 8)
        }

        function test_sensitivityWords_data() {
            return [
                { tag: "very rough", value: 0, word: "very rough" },
                { tag: "rough", value: 0.25, word: "rough" },
                { tag: "normal", value: 0.5, word: "normal" },
                { tag: "sensitive", value: 0.75, word: "sensitive" },
                { tag: "very sensitive", value: 1, word: "very sensitive" }
            ]
        }

        function test_sensitivityWords(data) {
            openPage("Settings")
            var slider = settingsControl("sensitivitySlider")
            var label = findChild(rowOf(slider), "rowLabel")
            // The default, before anything moved the slider.
            compare(settings.knobsSensitivity, 0.5)
            compare(label.text, "Knobs Sensitivity: normal")
            slider.value = data.value
            compare(settings.knobsSensitivity, data.value)
            compare(label.text, "Knobs Sensitivity: " + data.word)
            slider.value = 0.5
            compare(settings.knobsSensitivity, 0.5)
        }

        function test_midiClockReachesTheEngineAtOnce() {
            openPage("Settings")
            compare(settings.midiClockOut, false)
            compare(rig.renderClockMessages(4410), 0)
            mouseClick(settingsControl("midiClockCheckbox"))
            compare(settings.midiClockOut, true)
            verify(rig.renderClockMessages(4410) > 0)
            mouseClick(settingsControl("midiClockCheckbox"))
            compare(settings.midiClockOut, false)
            rig.renderClockMessages(64)
            compare(rig.renderClockMessages(4410), 0)
        }

        function test_audioDevices() {
            openPage("Settings")
            var audio = controller.audioManager
            var device = settingsControl("audioDeviceCombo")
            compare(device.model, ["Speakers", "Headphones"])
            compare(device.currentIndex, 0)
            device.activated(1)
            compare(audio.outputDevice.name, "Headphones")
            compare(device.currentIndex, 1)

            var rate = settingsControl("sampleRateCombo")
            compare(rate.model, ["44100", "48000", "96000"])
            compare(rate.currentIndex, 0)
            rate.activated(1)
            compare(audio.sampleRate, 48000)
            compare(rate.currentIndex, 1)
            rate.activated(0)

            var buffer = settingsControl("bufferSizeCombo")
            compare(buffer.currentIndex, buffer.model.indexOf(String(audio.bufferSize)))
            buffer.activated(0)
            compare(audio.bufferSize, 64)
            buffer.activated(2)
            compare(audio.bufferSize, 256)

            // A position past the list (the names changed under the popup)
            // keeps the device.
            device.activated(5)
            compare(audio.outputDevice.name, "Headphones")
            device.activated(0)
            compare(audio.outputDevice.name, "Speakers")
        }

        // A device that runs at another rate than the one asked for (a JACK
        // server has one rate) shows the rate it runs at.
        function test_sampleRateShowsTheRateInUse() {
            openPage("Settings")
            var audio = controller.audioManager
            var rate = settingsControl("sampleRateCombo")
            audio.sampleRate = 22050
            verify(audio.activeSampleRate !== 22050)
            verify(rate.model.indexOf(String(audio.activeSampleRate)) >= 0)
            compare(rate.currentIndex, rate.model.indexOf(String(audio.activeSampleRate)))
            compare(rate.displayText, String(audio.activeSampleRate))
            audio.sampleRate = 44100
            compare(rate.displayText, "44100")
        }
    }
}
