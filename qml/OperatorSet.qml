import QtQuick 2.7

// One tab's row of controls, spread over the row: with little to show the
// controls sit evenly spaced, with much they fill it margin to margin.
Item {
    id: root

    readonly property real margin: window.style ? window.style.margin : 0
    // Children whose width changes are followed (a column of buttons only
    // knows its width once its buttons are built).
    property var watched: []

    function layout() {
        var items = []
        var total = 0
        for (var i = 0; i < children.length; ++i) {
            var child = children[i]
            if (watched.indexOf(child) < 0) {
                watched.push(child)
                child.widthChanged.connect(layout)
            }
            items.push(child)
            total += child.width
        }
        var n = items.length
        if (n === 0 || width <= 0 || margin <= 0)
            return
        var crowded = total > width / 2
        var spacing = (width - total - 2 * margin) / (crowded ? Math.max(1, n - 1) : n)
        var x = crowded ? margin : margin + spacing / 2
        for (var j = 0; j < n; ++j) {
            items[j].x = Math.round(x)
            centre(items[j])
            x += items[j].width + spacing
        }
    }

    // Keeps a child centred in the row's height as either changes.
    function centre(item) {
        item.y = Qt.binding(function() { return Math.round((root.height - item.height) / 2) })
    }

    anchors.fill: parent

    onWidthChanged: layout()
    onMarginChanged: layout()
    onChildrenChanged: layout()
    Component.onCompleted: layout()
}
