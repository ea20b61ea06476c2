import QtQuick 2.7

// The display bar: a row of fields of which at most one is checked. Mode 1
// gives every field the same width, mode 2 gives each its painted width and
// the last one the rest (the gaps narrow when that would be less than its
// minimumWidth); mode 0 leaves widths to the fields.
Row {
    id: root

    property int mode: 0
    property bool dirty: true
    // Set by the layout: the gaps between fields are halved.
    property bool compact: false
    // The field now checked; checking another unchecks it.
    property Item checkedField: null

    function update() {
        dirty = false
        var items = []
        for (var i = 0; i < children.length; ++i) {
            var child = children[i]
            if (!child.visible || child.paintedWidth === undefined)
                continue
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
            var painted = 0
            for (var k = 0; k < n - 1; ++k) {
                items[k].width = items[k].paintedWidth
                painted += items[k].paintedWidth
            }
            // Short of room for the last field, the gaps narrow first.
            var last = items[n - 1]
            var minimum = last.minimumWidth !== undefined ? last.minimumWidth : 0
            compact = width - painted - (n - 1) * window.style.margin < minimum
            last.width = Math.max(0, width - painted - (n - 1) * spacing)
        }
    }

    spacing: compact ? window.style.margin / 2 : window.style.margin
    clip: true

    onWidthChanged: dirty = true
    onHeightChanged: dirty = true
    onChildrenChanged: dirty = true
    onModeChanged: dirty = true

    onCheckedFieldChanged: {
        for (var i = 0; i < children.length; ++i) {
            var child = children[i]
            if (child !== checkedField && child.checked === true && child.paintedWidth !== undefined)
                child.checked = false
        }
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
