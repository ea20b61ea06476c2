import QtQuick 2.7
import Velmora 1.0

// The on-screen keyboard: pitch and modulation wheels, a scroll bar over the
// whole key row, the visible keys and the settings, PANIC and HOLD buttons.
// Touches play the keyboard model; with MPE each finger gets a channel of
// its own, 1 to 8, which carries its slide and pressure.
Item {
    id: root

    property var engine: controller.kernel ? controller.kernel.keyboard : null
    // The key items, collected afresh for each touch: the row recreates
    // them whenever the scale or the root changes.
    property var keys: []
    // Per touch id: the keys it holds.
    property var touches: ({})
    // Per touch id, in MPE mode: its note (-1 when it got no channel), its
    // horizontal start offset within the key, its channel and the last
    // slide and pressure it sent.
    property var touchesMpe: ({})
    property var touchesMpeOffset: ({})
    property var touchesMpeChannel: ({})
    property var touchesMpePosX: ({})
    property var touchesMpePosY: ({})
    // Entry c is 1 while MPE channel c (1..8) is held by a touch.
    property var activeKeys: [0, 0, 0, 0, 0, 0, 0, 0, 0]
    property string fontName: mainFont.name
    property string fontStyleName: ""
    property bool hasSettingsButton: true
    property real mpePitchBendRange: controller.settings.mpePitchBendRange
    property color highlightColor: controller.settings.highlightColor
    // Keys look like keys in both modes: black keys dark, the labels of the
    // white keys dark and those of the black keys light.
    readonly property bool dayMode: controller.settings.colorSchemeMode === 1
    readonly property color blackKeyColor: dayMode ? controller.settings.foregroundColor
                                                   : controller.settings.backgroundColor
    readonly property color blackLabelColor: dayMode ? controller.settings.backgroundColor
                                                     : controller.settings.foregroundColor
    readonly property real spacing: 1
    readonly property int visibleKeys: engine ? engine.viewport.width : 0
    readonly property real keyWidth: engine && visibleKeys > 0
                                     ? (keysArea.width - (visibleKeys - 1) * spacing) / visibleKeys : 0
    readonly property real keyStep: keyWidth + spacing
    readonly property real wheelWidth: Math.round(window.style.defaultWidth * 0.6)

    signal settingsClicked()

    Connections {
        target: controller.kernel
        function onMpePitchBendRangeChanged() { root.mpePitchBendRange = controller.settings.mpePitchBendRange }
    }

    function clamp01(v) {
        return Math.max(0, Math.min(1, v))
    }

    // The key item whose index in the key row is `index`, or null.
    function keyAtIndex(index) {
        for (var i = 0; i < keys.length; ++i)
            if (keys[i].keyIndex === index)
                return keys[i]
        return null
    }

    // Where a point of the touch area lies within a key, or null when outside.
    function pointInKey(key, point) {
        var local = key.mapFromItem(keysArea, point.x, point.y)
        if (local.x < 0 || local.y < 0 || local.x >= key.width || local.y >= key.height)
            return null
        return local
    }

    function velocityOf(y) {
        // A velocity of 0 would be heard as a note-off.
        return Math.max(1, Math.min(127, Math.round(y * 127)))
    }

    function collectKeys() {
        var items = []
        for (var i = 0; i < keyRepeater.count; ++i)
            items.push(keyRepeater.itemAt(i))
        keys = items
    }

    function handlePlain(points, down) {
        if (!engine)
            return
        collectKeys()
        var height = keysArea.height
        for (var p = 0; p < points.length; ++p) {
            var point = points[p]
            var id = point.pointId
            if (!touches[id])
                touches[id] = []
            var held = touches[id]
            for (var k = 0; k < keys.length; ++k) {
                var key = keys[k]
                var note = key.model.note
                var heldIndex = held.indexOf(note)
                var local = pointInKey(key, point)
                if (local) {
                    var y = (height - point.y) / height
                    engine.handleModulation(clamp01(local.x / keyWidth), clamp01(y), down)
                    if (!down && heldIndex >= 0) {
                        held.splice(heldIndex, 1)
                        engine.handleNoteReleased(note)
                    } else if (down && heldIndex < 0) {
                        held.push(note)
                        engine.handleNotePressed(note, velocityOf(y))
                    }
                } else if (heldIndex >= 0) {
                    // Sliding off a key releases it.
                    held.splice(heldIndex, 1)
                    engine.handleNoteReleased(note)
                }
            }
            if (!down)
                delete touches[id]
        }
    }

    // The first free MPE channel of 1..8, or 0 when all are held.
    function takeMpeChannel() {
        for (var c = 1; c <= 8; ++c) {
            if (activeKeys[c] === 0) {
                activeKeys[c] = 1
                return c
            }
        }
        return 0
    }

    function releaseMpe(id) {
        var note = touchesMpe[id]
        var channel = touchesMpeChannel[id]
        if (note !== undefined && note > 0 && channel >= 1 && channel <= 8) {
            engine.handleMpeMidiIn(1, channel, note, 0)
            activeKeys[channel] = 0
        }
        delete touchesMpe[id]
        delete touchesMpeOffset[id]
        delete touchesMpeChannel[id]
        delete touchesMpePosX[id]
        delete touchesMpePosY[id]
    }

    function handleMpe(points, down) {
        if (!engine)
            return
        collectKeys()
        var height = keysArea.height
        for (var p = 0; p < points.length; ++p) {
            var point = points[p]
            var id = point.pointId
            if (!down) {
                releaseMpe(id)
                continue
            }
            for (var k = 0; k < keys.length; ++k) {
                var key = keys[k]
                var local = pointInKey(key, point)
                if (!local)
                    continue
                var x = clamp01(local.x / keyWidth)
                var y = clamp01((height - point.y) / height)
                if (touchesMpe[id] === undefined) {
                    var channel = takeMpeChannel()
                    if (channel === 0) {
                        // All eight channels are held: this finger stays
                        // silent until it is lifted.
                        touchesMpe[id] = -1
                        break
                    }
                    touchesMpe[id] = key.model.note
                    touchesMpeOffset[id] = x - 0.5
                    touchesMpeChannel[id] = channel
                    touchesMpePosY[id] = y
                    engine.handleMpeMidiIn(0, channel, key.model.note, velocityOf(y))
                } else if (touchesMpe[id] > 0) {
                    slideMpe(id, key, x, y)
                }
                break
            }
        }
    }

    function slideMpe(id, key, x, y) {
        var channel = touchesMpeChannel[id]
        var note = touchesMpe[id]
        var position = x - (0.5 + touchesMpeOffset[id])
        var target = key
        if (position < 0) {
            position += 1
            target = keyAtIndex(key.keyIndex - 1)
            if (!target)
                return
        }
        var bend = (target.model.note + position - note) * (64 / mpePitchBendRange)
        var whole = Math.floor(bend)
        if (position !== touchesMpePosX[id])
            engine.handleMpeMidiIn(2, channel, Math.floor((bend - whole) * 127), whole + note)
        if (y !== touchesMpePosY[id])
            engine.handleMpeMidiIn(3, channel, 74, Math.floor(y * 127))
        touchesMpePosX[id] = position
        touchesMpePosY[id] = y
    }

    Item {
        id: wheels
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: 2 * root.wheelWidth + 3 * window.style.margin / 2

        Wheel {
            id: pitchWheel
            objectName: "pitchWheel"
            x: window.style.margin / 2
            y: topBar.height + window.style.margin / 2
            width: root.wheelWidth
            height: parent.height - y - 1.5 * window.style.margin
            sticky: true
            label: "PITCH"
            fontName: root.fontName
            highlightColor: root.highlightColor
            value: controller.midiManager.pitchBend
            onUpdateValue: controller.midiManager.updatePitchBend(value)
        }

        Wheel {
            id: modWheel
            objectName: "modWheel"
            anchors.left: pitchWheel.right
            anchors.leftMargin: window.style.margin / 2
            y: pitchWheel.y
            width: root.wheelWidth
            height: pitchWheel.height
            label: "MOD"
            fontName: root.fontName
            highlightColor: root.highlightColor
            value: controller.midiManager.modWheel
            onUpdateValue: controller.midiManager.updateModWheel(value)
        }
    }

    Item {
        id: topBar
        anchors.left: wheels.right
        anchors.right: parent.right
        anchors.top: parent.top
        height: window.style.defaultWidth * 0.75

        Item {
            id: scrollBar
            objectName: "scrollBar"
            readonly property int keyCount: root.engine ? root.engine.keys.length : 0
            anchors.left: parent.left
            anchors.right: buttons.left
            anchors.rightMargin: window.style.margin
            anchors.verticalCenter: parent.verticalCenter
            height: parent.height * 0.6

            function place() {
                if (!root.engine || keyCount === 0)
                    return
                var viewport = root.engine.viewport
                handle.x = viewport.x / keyCount * width
                handle.width = viewport.width / keyCount * width
            }

            onWidthChanged: place()
            onKeyCountChanged: place()
            Component.onCompleted: place()

            Connections {
                target: root.engine
                function onViewportChanged() { scrollBar.place() }
            }

            Rectangle {
                anchors.fill: parent
                radius: 2
                color: Qt.darker(controller.settings.backgroundColor, 1.3)
                border.width: 1
                border.color: Qt.darker(controller.settings.foregroundColor, 3)
            }

            // A miniature of the key row, so the bar shows where the octaves are.
            Row {
                anchors.fill: parent
                anchors.margins: 2
                Repeater {
                    model: root.engine ? root.engine.keys : []
                    Rectangle {
                        width: (scrollBar.width - 4) / Math.max(1, scrollBar.keyCount)
                        height: parent.height
                        color: modelData.black ? "transparent" : Qt.darker(controller.settings.foregroundColor, 2.5)
                        opacity: 0.5
                    }
                }
            }

            Rectangle {
                id: handle
                objectName: "handle"
                height: parent.height
                radius: 2
                color: "transparent"
                border.width: 2
                border.color: root.highlightColor

                MouseArea {
                    anchors.fill: parent
                    anchors.leftMargin: grip.width
                    anchors.rightMargin: grip.width
                    drag.target: handle
                    drag.axis: Drag.XAxis
                    drag.minimumX: 0
                    drag.maximumX: scrollBar.width - handle.width
                    onPositionChanged: {
                        if (drag.active && scrollBar.width > handle.width)
                            root.engine.setViewportX(handle.x / (scrollBar.width - handle.width))
                    }
                }

                // The grips widen or narrow the visible stretch.
                MouseArea {
                    id: grip
                    objectName: "leftGrip"
                    anchors.left: parent.left
                    width: window.style.margin
                    height: parent.height
                    onPositionChanged: {
                        var point = mapToItem(scrollBar, mouse.x, mouse.y)
                        if (point.x < 0 || point.x > scrollBar.width)
                            return
                        root.engine.adjustViewport((point.x - handle.x) / scrollBar.width * scrollBar.keyCount, 0)
                    }
                }

                MouseArea {
                    objectName: "rightGrip"
                    anchors.right: parent.right
                    width: window.style.margin
                    height: parent.height
                    onPositionChanged: {
                        var point = mapToItem(scrollBar, mouse.x, mouse.y)
                        if (point.x < 0 || point.x > scrollBar.width)
                            return
                        var edge = handle.x + handle.width
                        root.engine.adjustViewport(0, (point.x - edge) / scrollBar.width * scrollBar.keyCount)
                    }
                }
            }
        }

        Row {
            id: buttons
            anchors.right: parent.right
            anchors.rightMargin: window.style.margin / 2
            anchors.verticalCenter: parent.verticalCenter
            spacing: window.style.margin / 2

            UIImageButton {
                objectName: "settingsButton"
                width: topBar.height
                height: topBar.height
                visible: root.hasSettingsButton
                imageSource: "qrc:/icons/settings.png"
                enableDoubleClick: false
                onReleased: root.settingsClicked()
            }

            UITextButton {
                objectName: "panicButton"
                width: 1.5 * window.style.defaultWidth
                height: topBar.height
                label.text: "PANIC"
                label.font.family: root.fontName
                multitouch: false
                backgroundColor: Qt.lighter(controller.settings.backgroundColor, 1.4)
                onClicked: root.engine.panic()
            }

            UITextButton {
                objectName: "holdButton"
                width: 1.5 * window.style.defaultWidth
                height: topBar.height
                label.text: "HOLD"
                label.font.family: root.fontName
                multitouch: false
                checkable: true
                checked: root.engine ? root.engine.hold : false
                backgroundColor: Qt.lighter(controller.settings.backgroundColor, 1.4)
                onClicked: root.engine.hold = checked
            }
        }
    }

    Item {
        id: keysArea
        objectName: "keysArea"
        anchors.left: wheels.right
        anchors.right: parent.right
        anchors.top: topBar.bottom
        anchors.bottom: parent.bottom
        anchors.topMargin: window.style.margin / 2
        anchors.rightMargin: window.style.margin / 2
        anchors.bottomMargin: window.style.margin / 2
        clip: true

        Item {
            id: keyRow
            x: root.engine ? -root.engine.viewport.x * root.keyStep : 0
            height: parent.height

            Repeater {
                id: keyRepeater
                model: root.engine ? root.engine.keys : []

                Rectangle {
                    readonly property var model: modelData
                    readonly property int keyIndex: index
                    objectName: "key" + modelData.note
                    x: keyIndex * root.keyStep
                    width: root.keyWidth
                    height: keyRow.height
                    radius: 2
                    color: modelData.pressed ? root.highlightColor
                                             : modelData.black ? root.blackKeyColor : "white"
                    border.width: modelData.black ? 1 : 0
                    border.color: Qt.darker(controller.settings.foregroundColor, 2.5)

                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        anchors.bottom: parent.bottom
                        anchors.bottomMargin: window.style.margin / 2
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        elide: Text.ElideRight
                        text: modelData.label
                        objectName: "label"
                        color: modelData.pressed ? controller.settings.backgroundColor
                                                 : modelData.black ? root.blackLabelColor : root.blackKeyColor
                        font.family: root.fontName
                        font.styleName: root.fontStyleName
                        font.pixelSize: window.style.defaultTextFontSize * 0.8
                    }
                }
            }
        }

        MultiPointTouchArea {
            objectName: "plainTouchArea"
            anchors.fill: parent
            enabled: !controller.settings.mpeEnabled
            mouseEnabled: true
            onPressed: root.handlePlain(touchPoints, true)
            onUpdated: root.handlePlain(touchPoints, true)
            onReleased: root.handlePlain(touchPoints, false)
            onCanceled: root.handlePlain(touchPoints, false)
        }

        MultiPointTouchArea {
            objectName: "mpeTouchArea"
            anchors.fill: parent
            enabled: controller.settings.mpeEnabled
            mouseEnabled: true
            maximumTouchPoints: 10
            onPressed: root.handleMpe(touchPoints, true)
            onUpdated: root.handleMpe(touchPoints, true)
            onReleased: root.handleMpe(touchPoints, false)
            onCanceled: root.handleMpe(touchPoints, false)
        }
    }
}
