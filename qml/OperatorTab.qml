import QtQuick 2.7

// One tab of an OperatorContainer: its controls are built when the tab
// shows, or in the background once the container asks for every tab (after
// the window's first frame), so that start-up builds only what shows.
Loader {
    id: root

    default property Component controls
    // Set by the container: whether this is the tab shown, and whether the
    // window has shown a frame.
    property bool current: false
    property bool wanted: false

    anchors.fill: parent
    visible: current
    sourceComponent: controls
    // The controls size themselves by the style, which the root document
    // may load after the panels.
    active: (current || wanted) && window.style !== null
    asynchronous: !current
}
