import QtQuick 2.7

// A thin vertical line between groups of controls.
Rectangle {
    width: 1
    height: parent ? parent.height * 0.8 : window.style.defaultWidth
    color: controller.settings.foregroundColor
    opacity: panel.midiLearnMode ? 0.25 : 1
    Behavior on opacity { NumberAnimation { duration: 100 } }
}
