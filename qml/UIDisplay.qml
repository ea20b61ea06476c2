import QtQuick 2.7
import QtQuick.Controls 1.4

// The display bar: a row of fields of which at most one is checked. Mode 1
// gives every field the same width, mode 2 gives each its painted width and
// the last one the rest; mode 0 leaves widths to the fields.
Row {
    id: root

    property int mode: 0
    property bool dirty: true

    function update() {
        dirty = false
        var items = []
        for (var i = 0; i < children.length; ++i) {
            var child = children[i]
            if (!child.visible || child.exclusiveGroup === undefined)
                continue
            if (child.exclusiveGroup !== group)
                child.exclusiveGroup = group
            items.push(child)
        }
        if (width <= 0 || height <= 0 || items.length === 0)
            return
        var n = items.length
        if (mode === 1) {
            var each = (width - spacing * (n - 1)) / n
            for (var j = 0; j < n; ++j)
                items[j].width = each
        } else if (mode === 2) {
            var used = 0
            for (var k = 0; k < n - 1; ++k) {
                items[k].width = items[k].paintedWidth
                used += items[k].paintedWidth + spacing
            }
            items[n - 1].width = Math.max(0, width - used)
        }
    }

    spacing: window.style.margin
    clip: true

    onWidthChanged: dirty = true
    onHeightChanged: dirty = true
    onChildrenChanged: dirty = true
    onModeChanged: dirty = true

    ExclusiveGroup {
        id: group
    }

    // Lays the fields out once a burst of changes settles; idle while
    // nothing changed, so a still display never wakes the program.
    Timer {
        interval: 100
        repeat: true
        running: root.dirty
        onTriggered: root.update()
    }
}
