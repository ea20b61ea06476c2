import QtQuick 2.7

// One tab of an OperatorContainer, which sets `shown` on the tab it shows:
// the other tabs' controls are built after the window's first frame.
DeferredLoader {
    default property Component controls

    anchors.fill: parent
    sourceComponent: controls
    // The controls size themselves by the style, which the root document
    // may load after the panels.
    active: (shown || windowShown) && window.style !== null
}
