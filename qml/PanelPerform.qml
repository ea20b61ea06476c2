import QtQuick 2.7
import QtQuick.Window 2.2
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

    // Building what the area hides at first (the keyboard settings, the
    // surface the mode does not show) took about a tenth of start-up: it is
    // built in the background once the window has shown its first frame, or
    // at once when it is shown before then.
    property bool windowShown: false

    Connections {
        target: root.Window.window
        enabled: !root.windowShown
        function onFrameSwapped() { root.windowShown = true }
    }

    Loader {
        id: keyboardSettings
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: visible ? Math.min(3.5 * window.style.defaultWidth, parent.height / 2) : 0
        visible: root.settingsShown
        active: visible || root.windowShown
        asynchronous: !visible
        sourceComponent: Component {
            KeyboardSettings { objectName: "keyboardSettings" }
        }
    }

    Item {
        id: surface
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: keyboardSettings.bottom
        anchors.bottom: parent.bottom

        Loader {
            anchors.fill: parent
            visible: root.mode === 0
            active: visible || root.windowShown
            asynchronous: !visible
            sourceComponent: Component {
                Keyboard {
                    objectName: "keyboard"
                    onSettingsClicked: root.toggleFullscreen()
                }
            }
        }

        Loader {
            anchors.fill: parent
            visible: root.mode === 1
            active: visible || root.windowShown
            asynchronous: !visible
            sourceComponent: Component {
                Chorder {
                    objectName: "chorder"
                    fullscreen: root.fullscreen
                    onOpen: root.toggleFullscreen()
                }
            }
        }
    }
}
