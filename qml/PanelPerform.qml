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

    // Building what the area hides at first (the keyboard settings, the
    // surface the mode does not show) took about a tenth of start-up.
    DeferredLoader {
        id: keyboardSettings
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: shown ? Math.min(3.5 * window.style.defaultWidth, parent.height / 2) : 0
        shown: root.settingsShown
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

        DeferredLoader {
            anchors.fill: parent
            shown: root.mode === 0
            sourceComponent: Component {
                Keyboard {
                    objectName: "keyboard"
                    onSettingsClicked: root.toggleFullscreen()
                }
            }
        }

        DeferredLoader {
            anchors.fill: parent
            shown: root.mode === 1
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
