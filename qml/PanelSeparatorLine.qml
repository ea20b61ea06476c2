import QtQuick 2.7

// A margin-wide spacer with a short horizontal line near its top.
Item {
    width: window.style.margin
    height: window.style.margin + 1
    opacity: panel.midiLearnMode ? 0.25 : 1
    Behavior on opacity { NumberAnimation { duration: 100 } }

    Rectangle {
        y: window.style.margin
        width: parent.width
        height: 1
        color: controller.settings.foregroundColor
    }
}
