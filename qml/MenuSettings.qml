import QtQuick 2.7
import QtQuick.Controls 2.0

// The settings page: one row per entry of the main view's
// `settingsMenuModel`. Every control shows its value from the settings and
// the managers, and writes only when the user changes it.
Rectangle {
    id: root
    objectName: "menuSettings"

    readonly property var rows: mainView.settingsMenuModel
    readonly property var settings: controller.settings
    readonly property var audioManager: controller.audioManager
    readonly property var kernel: controller.kernel
    readonly property var midiManager: controller.midiManager
    readonly property var sensitivityWords: ["very rough", "rough", "normal", "sensitive", "very sensitive"]

    function sensitivityWord(value) {
        var index = Math.round(value * 4)
        return sensitivityWords[Math.max(0, Math.min(4, index))]
    }

    // Side of the square buttons of a row of `count`.
    function squareSide(width, count) {
        return Math.floor((width - (count - 1) * 2) / count)
    }

    width: parent ? parent.width : 0
    height: Math.min(3 * window.style.margin + 2 * window.style.defaultWidth * rows.length,
                     window.height - window.style.defaultWidth + 1)
    color: Qt.lighter(controller.settings.backgroundColor, 1.25)

    UIListView {
        id: list
        objectName: "settingsList"
        anchors.fill: parent
        anchors.margins: 2 * window.style.margin
        anchors.rightMargin: window.style.margin
        spacing: 1
        // Room to scroll the last rows above the menu's logo button.
        bottomMargin: 4 * window.style.margin
        // Every row exists while the page is open, so none is rebuilt (and
        // none writes) while the list scrolls.
        cacheBuffer: 100000
        model: root.rows

        delegate: MenuSettingsItem {
            readonly property int rowIndex: index
            objectName: "row" + index
            width: list.width
            label: modelData.label
            shown: modelData.shown
            control: root.controls[modelData.control]
        }
    }

    readonly property var controls: ({
        "audioDevice": audioDevice, "sampleRate": sampleRate, "bufferSize": bufferSize,
        "notifications": notifications, "backgroundAudio": backgroundAudio,
        "midiClock": midiClock, "mpeMode": mpeMode, "mpeRange": mpeRange,
        "midiIn": midiIn, "midiOut": midiOut, "voices": voices,
        "sensitivity": sensitivity, "brightness": brightness, "colorScheme": colorScheme
    })

    Component {
        id: audioDevice
        UIComboBox {
            objectName: "audioDeviceCombo"
            textColor: controller.settings.foregroundColor
            model: root.audioManager.outputDevicesNames
            currentIndex: root.audioManager.outputDevice
                          ? model.indexOf(root.audioManager.outputDevice.name) : -1
            onActivated: {
                // The name list and the device list can differ for a moment
                // while the devices change: choose only a device that exists.
                var devices = root.audioManager.outputDevices
                if (index >= 0 && index < devices.length && devices[index])
                    root.audioManager.outputDevice = devices[index]
            }
        }
    }

    Component {
        id: sampleRate
        UIComboBox {
            objectName: "sampleRateCombo"
            textColor: controller.settings.foregroundColor
            // The device may run at another rate than the one asked for.
            readonly property int rateInUse: root.audioManager.activeSampleRate > 0
                                             ? root.audioManager.activeSampleRate : root.audioManager.sampleRate
            model: root.audioManager.outputDevice ? root.audioManager.outputDevice.sampleRates : []
            currentIndex: model.indexOf(String(rateInUse))
            displayText: rateInUse > 0 ? String(rateInUse) : ""
            onActivated: if (index >= 0 && index < model.length) root.audioManager.sampleRate = parseInt(model[index])
        }
    }

    Component {
        id: bufferSize
        UIComboBox {
            objectName: "bufferSizeCombo"
            textColor: controller.settings.foregroundColor
            model: ["64", "128", "256", "512", "1024"]
            currentIndex: model.indexOf(String(root.audioManager.bufferSize))
            onActivated: if (index >= 0) root.audioManager.bufferSize = parseInt(model[index])
        }
    }

    Component {
        id: notifications
        UICheckbox {
            objectName: "notificationsCheckbox"
            label.text: "Enabled"
            checked: root.settings.notifications
            onClicked: {
                root.settings.notifications = !root.settings.notifications
                controller.setNotifications(root.settings.notifications)
                checked = Qt.binding(function() { return root.settings.notifications })
            }
        }
    }

    Component {
        id: backgroundAudio
        UICheckbox {
            objectName: "backgroundAudioCheckbox"
            label.text: "Enabled"
            checked: root.settings.backgroundAudio
            onClicked: {
                root.settings.backgroundAudio = !root.settings.backgroundAudio
                checked = Qt.binding(function() { return root.settings.backgroundAudio })
            }
        }
    }

    Component {
        id: midiClock
        UICheckbox {
            objectName: "midiClockCheckbox"
            label.text: "Send clock out"
            checked: root.settings.midiClockOut
            onClicked: {
                root.settings.midiClockOut = !root.settings.midiClockOut
                checked = Qt.binding(function() { return root.settings.midiClockOut })
            }
        }
    }

    Component {
        id: mpeMode
        UICheckbox {
            objectName: "mpeCheckbox"
            label.text: "Enabled"
            checked: root.settings.mpeEnabled
            onClicked: {
                root.settings.mpeEnabled = !root.settings.mpeEnabled
                root.kernel.mpeEnabled = root.settings.mpeEnabled
                checked = Qt.binding(function() { return root.settings.mpeEnabled })
            }
        }
    }

    Component {
        id: mpeRange
        Row {
            id: ranges
            spacing: 2
            Repeater {
                model: 8
                UITextButton {
                    readonly property int semitones: 12 * (index + 1)
                    objectName: "mpeRange" + semitones
                    width: root.squareSide(ranges.parent.width, 8)
                    height: width
                    border.width: 1
                    border.color: Qt.darker(controller.settings.foregroundColor, 3)
                    label.text: semitones
                    checked: root.settings.mpePitchBendRange === semitones
                    onClicked: {
                        root.settings.mpePitchBendRange = semitones
                        root.kernel.mpePitchBendRange = semitones
                    }
                }
            }
        }
    }

    Component {
        id: midiIn
        Column {
            id: inChannels
            spacing: window.style.margin

            Grid {
                columns: 8
                spacing: 2
                Repeater {
                    model: 16
                    UITextButton {
                        objectName: "midiIn" + index
                        width: root.squareSide(inChannels.parent.width, 8)
                        height: width
                        border.width: 1
                        border.color: Qt.darker(controller.settings.foregroundColor, 3)
                        label.text: index + 1
                        checked: (root.settings.midiInChannel >> index) & 1
                        onClicked: {
                            var mask = root.settings.midiInChannel ^ (1 << index)
                            root.settings.midiInChannel = mask
                            root.midiManager.inChannel = mask
                        }
                    }
                }
            }

            Row {
                spacing: window.style.margin
                Repeater {
                    model: [{ text: "Clear All", mask: 0, name: "clearAll" },
                            { text: "Select All", mask: 65535, name: "selectAll" }]
                    UITextButton {
                        objectName: modelData.name
                        width: (inChannels.parent.width - window.style.margin) / 2
                        border.width: 1
                        border.color: Qt.darker(controller.settings.foregroundColor, 3)
                        label.text: modelData.text
                        onClicked: {
                            root.settings.midiInChannel = modelData.mask
                            root.midiManager.inChannel = modelData.mask
                        }
                    }
                }
            }
        }
    }

    Component {
        id: midiOut
        Grid {
            id: outChannels
            columns: 8
            spacing: 2
            Repeater {
                model: 16
                UITextButton {
                    objectName: "midiOut" + index
                    width: root.squareSide(outChannels.parent.width, 8)
                    height: width
                    border.width: 1
                    border.color: Qt.darker(controller.settings.foregroundColor, 3)
                    label.text: index + 1
                    checked: root.settings.midiOutChannel === index
                    onClicked: {
                        root.settings.midiOutChannel = index
                        root.midiManager.outChannel = index
                    }
                }
            }
        }
    }

    Component {
        id: voices
        SliderSettings {
            objectName: "voicesSlider"
            readonly property string rowValue: String(value)
            width: parent ? parent.width : 0
            from: 1
            to: root.kernel.maxVoices
            stepSize: 1
            snapMode: Slider.SnapAlways
            value: root.settings.voices
            onValueEdited: {
                root.settings.voices = value
                root.kernel.voices = value
            }
        }
    }

    Component {
        id: sensitivity
        SliderSettings {
            objectName: "sensitivitySlider"
            readonly property string rowLabel: "Knobs Sensitivity: " + root.sensitivityWord(value)
            width: parent ? parent.width : 0
            from: 0
            to: 1
            stepSize: 0.25
            snapMode: Slider.SnapAlways
            value: root.settings.knobsSensitivity
            onValueEdited: root.settings.knobsSensitivity = value
        }
    }

    Component {
        id: brightness
        UICheckbox {
            objectName: "dayCheckbox"
            label.text: "Day"
            checked: root.settings.colorSchemeMode === 1
            onClicked: {
                root.settings.colorSchemeMode = root.settings.colorSchemeMode ? 0 : 1
                checked = Qt.binding(function() { return root.settings.colorSchemeMode === 1 })
            }
        }
    }

    Component {
        id: colorScheme
        Flow {
            spacing: window.style.margin / 2
            // By count, so that choosing a scheme (which announces the list
            // again) keeps the swatches instead of rebuilding them.
            Repeater {
                model: root.settings.colorSchemes.length
                Rectangle {
                    readonly property var scheme: root.settings.colorSchemes[index]
                    objectName: "swatch" + index
                    width: window.style.defaultWidth * 0.6
                    height: width
                    radius: width / 2
                    color: scheme.highlightColor
                    border.width: scheme === root.settings.colorScheme ? 2 : 0
                    border.color: controller.settings.foregroundColor

                    MouseArea {
                        anchors.fill: parent
                        onClicked: root.settings.colorScheme = parent.scheme
                    }
                }
            }
        }
    }
}
