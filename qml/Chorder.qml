import QtQuick 2.7
import Velmora 1.0

// The chord pad: a honeycomb of chord keys, one row per chorder preset,
// between two strum strips, with the play controls on the left and the
// settings and octave buttons on the right.
Item {
    id: root

    property var engine: controller.kernel ? controller.kernel.chorder : null
    // The key items, collected afresh for each touch: the rows are rebuilt
    // whenever the layout or the interval changes.
    property var items: []
    // Per touch id: the key items it holds.
    property var touches: ({})
    property bool fullscreen: false
    property bool showControls: true
    property string keyFontName: mainFont.name
    property string labelFontName: mainFont.name
    // A third of the pad's height, smaller where the widest row (and the
    // half cell the odd rows are shifted by) would not fit its width: no
    // key hides past the pad's edge.
    readonly property real cellWidth: {
        var widest = widestRow(engine ? engine.layoutModel : [])
        var across = widest > 0 ? pad.width / (widest + (rows.count > 1 ? 0.5 : 0)) : pad.width
        return Math.min(pad.height / 3, across)
    }
    // The side columns fit the pad's height: buttons no taller than that
    // allows (the split opens at 3 default widths and a margin).
    readonly property real controlHeight: Math.min(0.75 * window.style.defaultWidth,
                                                   (height - window.style.margin - 1.5 * window.style.margin) / 4)
    readonly property real sideButtonSize: Math.min(window.style.defaultWidth,
                                                    (height - window.style.margin - window.style.margin) / 3)
    readonly property var intervals: ["2m", "2M", "3m", "3M", "4P", "4A", "5P", "6m", "6M", "7m", "7M"]

    signal open()

    onFullscreenChanged: {
        var count = fullscreen ? 32 : 16
        leftStrummer.reset(count)
        rightStrummer.reset(count)
    }

    function collectItems() {
        var keys = []
        for (var r = 0; r < rows.count; ++r) {
            var row = rows.itemAt(r)
            for (var k = 0; row && k < row.keyRepeater.count; ++k)
                keys.push(row.keyRepeater.itemAt(k))
        }
        items = keys
    }

    function refreshSelection() {
        var selected = engine ? engine.selectedKey : null
        for (var i = 0; i < items.length; ++i)
            items[i].selected = items[i].model === selected
    }

    function hits(key, point) {
        var local = key.mapFromItem(padArea, point.x, point.y)
        if (local.x < 0 || local.y < 0 || local.x >= key.width || local.y >= key.height)
            return false
        var dx = local.x - key.width / 2
        var dy = local.y - key.width / 2
        return Math.sqrt(dx * dx + dy * dy) < key.width / 2 - window.style.margin / 2
    }

    function handle(points, down) {
        if (!engine)
            return
        collectItems()
        refreshSelection()
        for (var p = 0; p < points.length; ++p) {
            var point = points[p]
            var id = point.pointId
            if (!touches[id])
                touches[id] = []
            var held = touches[id]
            for (var k = 0; k < items.length; ++k) {
                var key = items[k]
                var at = held.indexOf(key)
                var hit = hits(key, point)
                if (hit && down && at < 0) {
                    held.push(key)
                    engine.keyOn(key.model)
                    key.pressed = true
                    key.selected = true
                    engine.selectedKey = key.model
                } else if (at >= 0 && (!hit || !down)) {
                    held.splice(at, 1)
                    engine.keyOff(key.model)
                    key.pressed = false
                }
            }
            if (!down)
                delete touches[id]
        }
        refreshSelection()
    }

    Strummer {
        id: leftStrummer
        objectName: "leftStrummer"
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.margins: window.style.margin / 2
        engine: root.engine
        divisions: root.fullscreen ? 32 : 16
    }

    Column {
        id: controls
        objectName: "controls"
        anchors.left: leftStrummer.right
        anchors.leftMargin: window.style.margin / 2
        anchors.verticalCenter: parent.verticalCenter
        width: visible ? 1.75 * window.style.defaultWidth : 0
        spacing: window.style.margin / 2
        visible: root.showControls

        UITextButton {
            objectName: "modeButton"
            width: parent.width
            height: root.controlHeight
            multitouch: false
            checkable: true
            checked: root.engine ? root.engine.mode === 1 : false
            label.text: root.engine && root.engine.mode === 1 ? "SEL." : "PLAY"
            backgroundColor: Qt.lighter(controller.settings.backgroundColor, 1.4)
            onClicked: root.engine.mode = checked ? 1 : 0
        }

        UITextButton {
            objectName: "holdButton"
            width: parent.width
            height: root.controlHeight
            multitouch: false
            checkable: true
            checked: root.engine ? root.engine.hold : false
            label.text: "HOLD"
            backgroundColor: Qt.lighter(controller.settings.backgroundColor, 1.4)
            onClicked: root.engine.hold = checked
        }

        UIComboBox {
            objectName: "intervalBox"
            width: parent.width
            height: root.controlHeight
            model: root.intervals
            currentIndex: root.engine ? root.engine.melodicInterval - 1 : 0
            textColor: controller.settings.foregroundColor
            onActivated: root.engine.melodicInterval = index + 1
        }

        UITextButton {
            id: panButton
            objectName: "panButton"
            width: parent.width
            height: root.controlHeight
            multitouch: false
            checkable: true
            label.text: "PAN"
            backgroundColor: Qt.lighter(controller.settings.backgroundColor, 1.4)
            readonly property bool panning: pressed || checked
            onPanningChanged: root.engine.panning = panning
        }
    }

    Strummer {
        id: rightStrummer
        objectName: "rightStrummer"
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.margins: window.style.margin / 2
        engine: root.engine
        divisions: root.fullscreen ? 32 : 16
    }

    Column {
        id: rightColumn
        anchors.right: rightStrummer.left
        anchors.rightMargin: window.style.margin / 2
        anchors.verticalCenter: parent.verticalCenter
        width: root.sideButtonSize
        spacing: window.style.margin / 2

        UIImageButton {
            objectName: "settingsButton"
            width: parent.width
            height: width
            imageSource: "qrc:/icons/settings.png"
            enableDoubleClick: false
            onReleased: root.open()
        }

        UIImageButton {
            objectName: "octaveUpButton"
            width: parent.width
            height: width
            imageSource: "qrc:/icons/up.png"
            enableDoubleClick: false
            onClicked: root.engine.octave = root.engine.octave + 12
        }

        UIImageButton {
            objectName: "octaveDownButton"
            width: parent.width
            height: width
            imageSource: "qrc:/icons/down.png"
            enableDoubleClick: false
            onClicked: root.engine.octave = root.engine.octave - 12
        }
    }

    Item {
        id: pad
        objectName: "pad"
        anchors.left: controls.right
        anchors.right: rightColumn.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.margins: window.style.margin / 2
        clip: true

        Flickable {
            id: flick
            anchors.fill: parent
            interactive: root.engine ? root.engine.panning : false
            contentWidth: Math.max(width, honeycomb.width)
            contentHeight: Math.max(height, honeycomb.height)
            boundsBehavior: Flickable.StopAtBounds

            // Rows of a regular honeycomb: each row half a cell to the right
            // of the one above, and rows nearer than cells are wide.
            Item {
                id: honeycomb
                objectName: "honeycomb"
                readonly property real rowStep: root.cellWidth * Math.sqrt(3) / 2
                readonly property int rowCount: rows.count
                readonly property int widest: root.widestRow(root.engine ? root.engine.layoutModel : [])
                x: Math.max(0, (flick.width - width) / 2)
                y: Math.max(0, (flick.height - height) / 2)
                width: (widest + (rowCount > 1 ? 0.5 : 0)) * root.cellWidth
                height: rowCount > 0 ? (rowCount - 1) * rowStep + root.cellWidth : 0

                Repeater {
                    id: rows
                    model: root.engine ? root.engine.layoutModel : []

                    Item {
                        readonly property int rowIndex: index
                        property alias keyRepeater: keyRepeater
                        y: rowIndex * honeycomb.rowStep
                        x: (rowIndex % 2) * root.cellWidth / 2
                        width: modelData.keys.length * root.cellWidth
                        height: root.cellWidth

                        Repeater {
                            id: keyRepeater
                            model: modelData.keys

                            ChorderKey {
                                objectName: "chordKey" + rowIndex + "_" + index
                                x: index * root.cellWidth
                                width: root.cellWidth
                                model: modelData
                                engine: root.engine
                                fullscreen: root.fullscreen
                                zoom: root.engine ? root.engine.zoom : 1
                                keyFontName: root.keyFontName
                                labelFontName: root.labelFontName
                            }
                        }
                    }
                }
            }
        }

        MultiPointTouchArea {
            id: padArea
            objectName: "padArea"
            anchors.fill: parent
            enabled: root.engine ? !root.engine.panning : true
            maximumTouchPoints: 10
            mouseEnabled: true
            onPressed: root.handle(touchPoints, true)
            onUpdated: root.handle(touchPoints, true)
            onReleased: root.handle(touchPoints, false)
            onCanceled: root.handle(touchPoints, false)
        }
    }

    function widestRow(rowList) {
        var widest = 0
        for (var i = 0; i < rowList.length; ++i)
            widest = Math.max(widest, rowList[i].keys.length)
        return widest
    }
}
