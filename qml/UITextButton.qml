import QtQuick 2.7

// A text button: press highlights it, release toggles `checked` (when
// checkable) before `clicked`, so a handler sees the new state.
Rectangle {
    id: root

    property bool checkable: false
    property bool checked: false
    property bool pressed: false
    property bool multitouch: true
    property color highlightColor: controller.settings.highlightColor
    property color highlightTextColor: controller.settings.backgroundColor
    property color textColor: controller.settings.foregroundColor
    property color backgroundColor: "transparent"
    property alias label: text
    property alias horizontalAlignment: text.horizontalAlignment
    property alias verticalAlignment: text.verticalAlignment

    signal clicked()

    function release(inside) {
        pressed = false
        if (!inside)
            return
        if (checkable)
            checked = !checked
        clicked()
    }

    implicitWidth: text.implicitWidth + 2 * window.style.margin
    implicitHeight: window.style.defaultWidth * 0.75
    radius: 2
    color: pressed || checked ? highlightColor : backgroundColor
    opacity: enabled ? 1.0 : 0.4

    Text {
        id: text
        anchors.fill: parent
        anchors.leftMargin: window.style.margin / 2
        anchors.rightMargin: window.style.margin / 2
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        color: root.pressed || root.checked ? root.highlightTextColor : root.textColor
        font.family: mainFont.name
        font.pixelSize: window.style.defaultTextFontSize
    }

    MultiPointTouchArea {
        anchors.fill: parent
        enabled: root.multitouch && root.enabled
        maximumTouchPoints: 1
        onPressed: root.pressed = true
        onReleased: {
            var point = touchPoints[0]
            root.release(point.x >= 0 && point.y >= 0 && point.x <= width && point.y <= height)
        }
        onCanceled: root.pressed = false
    }

    MouseArea {
        anchors.fill: parent
        enabled: !root.multitouch && root.enabled
        onPressed: root.pressed = true
        onReleased: {
            root.forceActiveFocus()
            root.release(containsMouse)
        }
        onCanceled: root.pressed = false
    }
}
