import QtQuick 2.7
import QtQuick.Window 2.2

// A part of the window that start-up may leave for later. While `shown`
// it is built at once; otherwise it is built in the background once the
// window has swapped its first frame, so that the first frame waits only for
// what it shows.
Loader {
    id: root

    property bool shown: false
    // Whether the window has shown a frame.
    property bool windowShown: false

    visible: shown
    active: shown || windowShown
    asynchronous: !shown

    Connections {
        target: root.Window.window
        enabled: !root.windowShown
        function onFrameSwapped() { root.windowShown = true }
    }
}
