import QtQuick 2.7

// Picks one of its labels: pressing the square opens the list of all of
// them in its place; an entry sends its step.
Operator {
    id: root

    property bool open: false
    readonly property int currentStep: {
        var step = engineStep(engineValue)
        return step >= 0 ? step : Math.round(engineValue * steps)
    }

    readonly property real rowHeight: parent ? parent.height : 0

    signal select(int index)

    function choose(index) {
        open = false
        select(index)
        value = steps > 0 ? index / steps : 0
        send(min + value * (max - min))
    }

    button: true
    z: open ? 100 : 0
    // An open list takes the keys, so that Escape closes it.
    onOpenChanged: {
        if (open)
            list.forceActiveFocus()
    }
    // A little larger where the row has room.
    width: Math.min(1.2 * window.style.defaultWidth,
                    Math.max(0.8 * window.style.defaultWidth, 0.2 * rowHeight))
    height: width + caption.height + window.style.margin / 2
    valueLabel: labels.length > 0 ? labels[Math.max(0, Math.min(labels.length - 1, currentStep))] : ""

    PanelSquare {
        id: square
        anchors.horizontalCenter: parent.horizontalCenter
        width: root.width
        text: root.valueLabel
        lit: root.pressed
        active: root.active
        visible: !root.open

        MouseArea {
            anchors.fill: parent
            enabled: !root.midiLearn
            onPressed: {
                root.pressed = true
                controller.controlPressed(root.parameterId)
            }
            onReleased: {
                root.pressed = false
                controller.controlReleased(root.parameterId)
                if (containsMouse)
                    root.open = true
            }
            onCanceled: {
                root.pressed = false
                controller.controlReleased(root.parameterId)
            }
        }
    }

    // An open list closes on a press anywhere else; a press
    // on the list itself goes on to its entry.
    MouseArea {
        id: outside
        parent: root.open ? window : root
        anchors.fill: parent
        z: 10000
        enabled: root.open
        visible: root.open
        onPressed: {
            var inList = list.mapFromItem(outside, mouse.x, mouse.y)
            if (inList.x >= 0 && inList.y >= 0 && inList.x < list.width && inList.y < list.height) {
                mouse.accepted = false
                return
            }
            root.open = false
        }
    }

    PanelCaption {
        id: caption
        anchors.top: square.bottom
        anchors.topMargin: window.style.margin / 2
        anchors.horizontalCenter: parent.horizontalCenter
        text: root.midiLearn && root.inFocus ? root.caption : root.label
        color: root.foregroundColor
    }

    Rectangle {
        id: list
        objectName: "choices"
        visible: root.open
        anchors.horizontalCenter: square.horizontalCenter
        y: Math.min(0, root.parent ? root.parent.height - root.y - height : 0)
        width: root.width
        height: entries.height
        z: 101
        color: Qt.lighter(controller.settings.backgroundColor, 1.3)
        Keys.onEscapePressed: root.open = false
        border.width: 1
        border.color: controller.settings.highlightColor

        Column {
            id: entries
            width: parent.width

            Repeater {
                model: root.labels

                Rectangle {
                    width: entries.width
                    height: Math.round(entries.width / 2)
                    color: index === root.currentStep ? controller.settings.highlightColor : "transparent"

                    Text {
                        anchors.centerIn: parent
                        text: modelData
                        color: index === root.currentStep ? controller.settings.backgroundColor
                                                          : controller.settings.foregroundColor
                        font.family: mainFont.name
                        font.pixelSize: window.style.defaultTextFontSize * 0.8
                        font.capitalization: Font.AllUppercase
                    }

                    MouseArea {
                        anchors.fill: parent
                        onClicked: root.choose(index)
                    }
                }
            }
        }
    }
}
