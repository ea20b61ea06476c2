import QtQuick 2.7

// Reports a swipe once the gesture has gone 16 pixels along one axis; a
// shorter touch is no swipe at all.
MouseArea {
    id: root

    readonly property real threshold: 16
    property point origin
    property string axis: ""

    signal move(real x, real y)
    signal swipe(string direction)

    onPressed: {
        origin = Qt.point(mouse.x, mouse.y)
        axis = ""
    }
    onPositionChanged: {
        var dx = mouse.x - origin.x
        var dy = mouse.y - origin.y
        if (axis === "") {
            if (Math.abs(dx) > threshold)
                axis = "horizontal"
            else if (Math.abs(dy) > threshold)
                axis = "vertical"
        }
        if (axis === "horizontal")
            move(dx, 0)
        else if (axis === "vertical")
            move(0, dy)
    }
    onReleased: {
        var dx = mouse.x - origin.x
        var dy = mouse.y - origin.y
        if (axis === "horizontal")
            swipe(dx < 0 ? "left" : "right")
        else if (axis === "vertical")
            swipe(dy < 0 ? "up" : "down")
        axis = ""
    }
}
