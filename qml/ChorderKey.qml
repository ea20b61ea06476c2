import QtQuick 2.7
import Velmora 1.0

// One hexagonal chord key: its note with the octave it sounds in, and the
// chord it plays. Faint until it is pressed or selected; filled while
// pressed.
Item {
    id: root

    property color color: controller.settings.highlightColor
    property bool pressed: false
    property bool selected: false
    property var model: null
    property real zoom: 1
    property var engine: controller.kernel ? controller.kernel.chorder : null
    property bool fullscreen: true
    property string keyFontName: mainFont.name
    property string labelFontName: mainFont.name
    readonly property string noteLabel: model && engine
                                        ? model.label + (Math.floor((engine.octave + model.octave) / 12) - 1) : ""
    readonly property string chordName: model && model.chord ? model.chord.name : ""
    readonly property color textColor: pressed ? controller.settings.backgroundColor : root.color

    // Where the texts go: the sizes, the chord name in one or two lines
    // and each line's baseline from the key's centre, all within the
    // hexagon's outline.
    readonly property var labelLayout: fitLabels(width, noteLabel, chordName)

    signal clicked()

    // Splits a name at the space that leaves the shorter longest line.
    function splitName(name) {
        var best = null
        for (var i = name.indexOf(" "); i > 0; i = name.indexOf(" ", i + 1)) {
            var lines = [name.substring(0, i), name.substring(i + 1)]
            var longest = Math.max(chordMetrics.advanceWidth(lines[0]), chordMetrics.advanceWidth(lines[1]))
            if (!best || longest < best.longest)
                best = { lines: lines, longest: longest }
        }
        return best ? best.lines : null
    }

    // The pointy-topped hexagon of HexagonView: corners at 0.49 of the
    // width from the centre. Its width at dy from the centre, less a
    // clearance from the outline.
    function room(w, dy) {
        var r = 0.49 * w
        var d = Math.abs(dy)
        if (d >= r)
            return 0
        var across = 2 * Math.min(Math.sqrt(3) / 2 * r, (r - d) * Math.sqrt(3))
        return across - 2 * Math.max(1, 0.03 * w)
    }

    // A text's ink (from its baseline) and advance at 100 px.
    function measure(metrics, text) {
        var ink = metrics.tightBoundingRect(text.length > 0 ? text : "X")
        return { top: ink.y, bottom: ink.y + ink.height, width: metrics.advanceWidth(text) }
    }

    // The texts as a stack of lines centred on the key, each a fifth of
    // its size under the ink of the line above: whether each line fits
    // across at the top and the bottom of its ink.
    function stack(w, note, noteSize, lines, chordSize) {
        var items = [{ shape: note, size: noteSize }]
        for (var i = 0; i < lines.length; ++i)
            items.push({ shape: lines[i], size: chordSize })
        var placed = []
        var baseline = 0
        for (var k = 0; k < items.length; ++k) {
            var scale = items[k].size / 100
            var shape = items[k].shape
            if (k > 0)
                baseline = placed[k - 1].bottom - shape.top * scale + 0.2 * items[k].size
            placed.push({ baseline: baseline, top: baseline + shape.top * scale,
                          bottom: baseline + shape.bottom * scale, width: shape.width * scale })
        }
        var shift = -(placed[0].top + placed[placed.length - 1].bottom) / 2
        var fits = true
        for (var j = 0; j < placed.length; ++j) {
            var line = placed[j]
            line.baseline += shift
            line.room = Math.min(room(w, line.top + shift), room(w, line.bottom + shift))
            // A pixel to spare: small sizes draw a little off the 100 px
            // metrics scaled.
            fits = fits && line.width + 1 <= line.room
        }
        return { fits: fits, lines: placed }
    }

    // The largest chord size that fits, in one line before two, and with
    // it the largest note size; the note never smaller than the chord.
    function fitLabels(w, noteText, name) {
        // Whole pixel sizes, as the fonts are drawn.
        var noteMost = Math.floor(Math.max(11, w / 5))
        var chordMost = Math.floor(Math.max(11, w / 8))
        var chordLeast = 7
        // Sized as for the widest usual note, so that every key of a
        // chord sets its name alike.
        var note = measure(keyMetrics, noteText)
        var usual = measure(keyMetrics, "G#8")
        note.width = Math.max(note.width, usual.width)
        note.top = Math.min(note.top, usual.top)
        note.bottom = Math.max(note.bottom, usual.bottom)
        var choices = [{ texts: [name], shapes: [measure(chordMetrics, name)] }]
        var split = splitName(name)
        if (split)
            choices.push({ texts: split, shapes: [measure(chordMetrics, split[0]), measure(chordMetrics, split[1])] })
        for (var chordSize = chordMost; chordSize >= chordLeast; --chordSize) {
            for (var c = 0; c < choices.length; ++c) {
                for (var noteSize = noteMost; noteSize >= chordSize; --noteSize) {
                    var tried = stack(w, note, noteSize, choices[c].shapes, chordSize)
                    if (tried.fits)
                        return { noteSize: noteSize, chordSize: chordSize, lines: choices[c].texts,
                                 placed: tried.lines }
                }
            }
        }
        // A name too long even so is cut short at the smallest size.
        var last = stack(w, note, chordLeast, choices[0].shapes, chordLeast)
        return { noteSize: chordLeast, chordSize: chordLeast, lines: [name], placed: last.lines }
    }

    width: 100
    height: width

    FontMetrics {
        id: keyMetrics
        font.family: root.keyFontName
        font.pixelSize: 100
    }

    FontMetrics {
        id: chordMetrics
        font.family: root.labelFontName
        font.pixelSize: 100
    }

    HexagonView {
        anchors.fill: parent
        color: root.color
        pressed: root.pressed
        opacity: root.pressed || root.selected ? 1.0 : 0.25
    }

    Text {
        objectName: "noteLabel"
        anchors.horizontalCenter: parent.horizontalCenter
        y: root.width / 2 + root.labelLayout.placed[0].baseline - baselineOffset
        text: root.noteLabel
        color: root.textColor
        font.family: root.keyFontName
        font.pixelSize: root.labelLayout.noteSize
    }

    Repeater {
        model: root.labelLayout.lines

        Text {
            readonly property var line: root.labelLayout.placed[index + 1]

            objectName: "chordName" + index
            anchors.horizontalCenter: parent.horizontalCenter
            y: root.width / 2 + line.baseline - baselineOffset
            width: Math.max(0, line.room)
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideRight
            text: modelData
            color: root.textColor
            opacity: root.pressed ? 1.0 : 0.8
            font.family: root.labelFontName
            font.pixelSize: root.labelLayout.chordSize
        }
    }
}
