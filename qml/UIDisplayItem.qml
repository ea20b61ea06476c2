import QtQuick 2.7
import QtQuick.Controls 1.4

// A member of a display bar: it reports the width its content needs and
// joins the bar's exclusive group. Changes of its size or of what it shows
// ask the bar to lay out again.
Item {
    id: root

    property real paintedWidth: 0
    // The least width that still shows what matters, when it is the bar's
    // last member and the bar runs short of room.
    property real minimumWidth: 0
    property ExclusiveGroup exclusiveGroup: null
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

    onExclusiveGroupChanged: {
        if (exclusiveGroup)
            exclusiveGroup.bindCheckable(root)
    }
}
