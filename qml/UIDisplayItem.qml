import QtQuick 2.7

// A member of a display bar: it reports the width its content needs, and
// checking it unchecks the bar's other members. Changes of its size or of what it shows
// ask the bar to lay out again.
Item {
    id: root

    property real paintedWidth: 0
    // The least width that still shows what matters, when it is the bar's
    // last member and the bar runs short of room.
    property real minimumWidth: 0
    property bool checkable: true
    property bool checked: false

    function relayout() {
        var display = parent
        if (display && display.dirty !== undefined)
            display.dirty = true
    }

    onWidthChanged: relayout()
    onHeightChanged: relayout()
    onVisibleChanged: relayout()
    onPaintedWidthChanged: relayout()
    onMinimumWidthChanged: relayout()

    onCheckedChanged: {
        var display = parent
        if (display && display.checkedField !== undefined) {
            if (checked)
                display.checkedField = root
            else if (display.checkedField === root)
                display.checkedField = null
        }
    }
}
