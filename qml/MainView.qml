import QtQuick 2.7

// The main view: the navigation bar, the slide-in menu of pages and the
// instrument's front panel.
UIContainer {
    id: root
    objectName: "mainView"

    readonly property bool hosted: controller.audioManager.host.type !== 0
    readonly property bool mobile: Qt.platform.os === "ios" || Qt.platform.os === "android"

    // Receives the keyboard-focus hand-over around the menu.
    property var focusHost: controller

    // The pages of the menu, before the host and the platform thin them out.
    function allMenuEntries() {
        return [
            { name: "Profile", icon: "qrc:/icons/profile.png", url: "MenuProfile.qml" },
            { name: "Connection", icon: "qrc:/icons/connection.png", url: "MenuConnection.qml" },
            { name: "Midi", icon: "qrc:/icons/midi.png", url: "MenuMidi.qml" },
            { name: "Settings", icon: "qrc:/icons/settings.png", url: "MenuSettings.qml" },
            { name: "About", icon: "qrc:/icons/about.png", url: "MenuAbout.qml" },
            { name: "Help", icon: "qrc:/icons/help.png", url: controller.settings.helpUrl }
        ]
    }

    // A hosted instance has neither the remote connection nor its own MIDI
    // ports; the connection page exists only on phones and tablets.
    function menuEntries(isHosted, os) {
        var onMobile = os === "ios" || os === "android"
        return allMenuEntries().filter(function(entry) {
            if (isHosted)
                return entry.name !== "Connection" && entry.name !== "Midi"
            return onMobile || entry.name !== "Connection"
        })
    }

    ListModel { id: menuModel }

    function fillMenu() {
        menuModel.clear()
        var entries = menuEntries(hosted, Qt.platform.os)
        for (var i = 0; i < entries.length; ++i)
            menuModel.append(entries[i])
    }

    Component.onCompleted: fillMenu()

    readonly property string helpUrl: controller.settings.helpUrl
    onHelpUrlChanged: fillMenu()

    // The rows of the settings page, in order: a label, whether the row
    // applies here, and its controls (MenuSettings builds them).
    readonly property var settingsMenuModel: [
        { label: "Audio Device", shown: !hosted && !mobile, control: "audioDevice" },
        { label: "Sample Rate", shown: !hosted && !mobile, control: "sampleRate" },
        { label: "Buffer Size", shown: !hosted && !mobile, control: "bufferSize" },
        { label: "Notifications", shown: !hosted, control: "notifications" },
        { label: "Background Audio", shown: mobile, control: "backgroundAudio" },
        { label: "MIDI Clock", shown: true, control: "midiClock" },
        { label: "MPE Mode", shown: true, control: "mpeMode" },
        { label: "MPE Pitch Bend Range", shown: true, control: "mpeRange" },
        { label: "MIDI In Channel", shown: true, control: "midiIn" },
        { label: "MIDI Out Channel", shown: true, control: "midiOut" },
        { label: "Voices", shown: true, control: "voices" },
        { label: "Knobs Sensitivity: ", shown: true, control: "sensitivity" },
        { label: "Brightness mode", shown: true, control: "brightness" },
        { label: "Color scheme", shown: true, control: "colorScheme" }
    ]

    navigation: Component {
        UINavigation {
            allowDrag: false
            showDragIcon: false
            model: window.style.isPhone ? ["qrc:/icons/oscillator.png", "qrc:/icons/filter.png",
                                           "qrc:/icons/mixer.png", "qrc:/icons/envelope.png"]
                                        : []
            onToggle: root.toggleMenu()
            onOpen: root.openMenu(0)
            onClose: root.closeMenu()
            onSelected: panel.currentIndex = index

            UIImageButton {
                objectName: "viewButton"
                width: window.style.defaultWidth
                height: window.style.defaultWidth
                imageSource: "qrc:/icons/view.png"
                enableDoubleClick: false
                onClicked: controller.settings.selectedPlaygroundMode = controller.settings.selectedPlaygroundMode + 1
            }
        }
    }

    menu: Component {
        UIMenu {
            model: menuModel
            onClose: root.closeMenu()
        }
    }

    onMenuOpen: focusHost.grabFocus()
    onMenuClose: focusHost.releaseFocus()

    content: Panel {
        id: panel
        anchors.fill: parent
    }
}
