import QtQuick 2.7

// An icon button that acts on press. A second press within 250 ms is a
// double click and nothing else.
Rectangle {
    id: root

    readonly property int doubleClickInterval: 250
    property bool checkable: false
    property bool checked: false
    property bool pressed: false
    property bool enableDoubleClick: true
    property real touchAreaMargin: 0
    property color highlightColor: controller.settings.highlightColor
    property color backgroundColor: "transparent"
    property alias enabled: area.enabled
    property alias padding: image.padding
    property alias imageSource: image.imageSource
    property alias imageSourceSize: image.imageSourceSize
    property alias imageColor: image.imageColor
    property double lastPressTime: 0

    signal clicked()
    signal released()
    signal doubleClicked()

    function press() {
        var now = Date.now()
        var isDouble = enableDoubleClick && now - lastPressTime < doubleClickInterval
        lastPressTime = now
        if (isDouble) {
            doubleClicked()
            return
        }
        if (checkable)
            checked = !checked
        clicked()
    }

    implicitWidth: window.style.defaultWidth
    implicitHeight: window.style.defaultWidth
    color: backgroundColor
    opacity: area.enabled ? 1.0 : 0.4

    UIImage {
        id: image
        anchors.fill: parent
        padding: window.style.margin / 2
        imageColor: root.checked ? root.highlightColor : controller.settings.foregroundColor
        opacity: root.pressed ? 0.6 : 1.0
    }

    // A disabled button still takes its click, so that nothing under it
    // (the field that holds it) acts on a press meant for the button.
    MouseArea {
        anchors.fill: parent
        anchors.margins: -root.touchAreaMargin
        enabled: !area.enabled
    }

    MouseArea {
        id: area
        anchors.fill: parent
        anchors.margins: -root.touchAreaMargin
        onPressed: {
            root.pressed = true
            root.press()
        }
        onReleased: {
            root.pressed = false
            root.released()
        }
        onCanceled: root.pressed = false
    }
}
