import QtQuick 2.7
import Velmora 1.0

// The performance area under the synth panels: the on-screen keyboard or the
// chord pad, as the playground mode says, and above them, while the split is
// at full height, the keyboard settings.
Rectangle {
    id: root

    property bool fullscreen: false
    readonly property int mode: controller.settings.selectedPlaygroundMode
    readonly property bool settingsShown: fullscreen && window.style.isDesktop

    // The play surfaces' settings buttons: the synth screen opens or closes
    // its split.
    signal toggleFullscreen()

    color: controller.settings.backgroundColor

    KeyboardSettings {
        id: keyboardSettings
        objectName: "keyboardSettings"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: visible ? Math.min(3.5 * window.style.defaultWidth, parent.height / 2) : 0
        visible: root.settingsShown
    }

    Item {
        id: surface
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: keyboardSettings.bottom
        anchors.bottom: parent.bottom

        Keyboard {
            id: keyboard
            objectName: "keyboard"
            anchors.fill: parent
            visible: root.mode === 0
            onSettingsClicked: root.toggleFullscreen()
        }

        Chorder {
            id: chorder
            objectName: "chorder"
            anchors.fill: parent
            visible: root.mode === 1
            fullscreen: root.fullscreen
            onOpen: root.toggleFullscreen()
        }
    }
}
