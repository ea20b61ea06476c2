import QtQuick 2.7

// A strum strip: `divisions` slots, numbered from `divisions` at the top
// down to 1 at the bottom. A finger entering a slot strums that step of the
// selected chord; leaving it or lifting the finger ends the note.
Item {
    id: root

    property int divisions: 16
    // The slot items, collected afresh for each touch.
    property var items: []
    // Per touch id: the division it holds, 0 for none.
    property var touches: ({})
    property var engine: controller.kernel ? controller.kernel.chorder : null

    // Releases every held slot, then shows `count` slots.
    function reset(count) {
        collectItems()
        for (var id in touches)
            release(id)
        touches = ({})
        divisions = count
    }

    function collectItems() {
        var found = []
        for (var i = 0; i < slots.count; ++i)
            found.push(slots.itemAt(i))
        items = found
    }

    function slotAt(y) {
        for (var i = 0; i < items.length; ++i) {
            var slot = items[i]
            if (y >= slot.y && y < slot.y + slot.height)
                return slot
        }
        return null
    }

    function slotOf(division) {
        for (var i = 0; i < items.length; ++i)
            if (items[i].divisionId === division)
                return items[i]
        return null
    }

    function release(id) {
        var division = touches[id]
        if (!division)
            return
        touches[id] = 0
        var slot = slotOf(division)
        if (slot)
            slot.selected = false
        if (engine)
            engine.handleStrum(division, false)
    }

    function handle(points, down) {
        collectItems()
        for (var p = 0; p < points.length; ++p) {
            var point = points[p]
            var id = point.pointId
            var inside = down && point.x >= 0 && point.x < width && point.y >= 0 && point.y < height
            var slot = inside ? slotAt(point.y) : null
            var division = slot ? slot.divisionId : 0
            if (touches[id] === division)
                continue
            release(id)
            if (!slot)
                continue
            touches[id] = division
            slot.selected = true
            if (engine)
                engine.handleStrum(division, true)
        }
    }

    width: window.style.defaultWidth

    Rectangle {
        anchors.fill: parent
        radius: 2
        color: Qt.darker(controller.settings.backgroundColor, 1.2)
    }

    Column {
        anchors.fill: parent

        Repeater {
            id: slots
            model: root.divisions

            Item {
                property bool selected: false
                readonly property int divisionId: root.divisions - index
                width: root.width
                height: root.height / root.divisions

                Rectangle {
                    anchors.fill: parent
                    color: controller.settings.highlightColor
                    opacity: parent.selected ? 0.35 : 0
                }

                Rectangle {
                    anchors.bottom: parent.bottom
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: parent.width - window.style.margin / 2
                    height: 1
                    color: controller.settings.highlightColor
                    opacity: parent.selected ? 0.75 : 0.25
                }
            }
        }
    }

    MultiPointTouchArea {
        anchors.fill: parent
        maximumTouchPoints: 4
        mouseEnabled: true
        onPressed: root.handle(touchPoints, true)
        onUpdated: root.handle(touchPoints, true)
        onReleased: root.handle(touchPoints, false)
        onCanceled: root.handle(touchPoints, false)
    }
}
