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

    signal clicked()

    width: 100
    height: width

    HexagonView {
        anchors.fill: parent
        color: root.color
        pressed: root.pressed
        opacity: root.pressed || root.selected ? 1.0 : 0.25
    }

    Column {
        anchors.centerIn: parent
        spacing: 0

        Text {
            objectName: "noteLabel"
            anchors.horizontalCenter: parent.horizontalCenter
            text: root.noteLabel
            color: root.textColor
            font.family: root.keyFontName
            font.pixelSize: Math.max(11, root.width / 5)
        }

        // As wide as the hexagon is just under its middle; never smaller
        // than reads at arm's length.
        Text {
            objectName: "chordName"
            anchors.horizontalCenter: parent.horizontalCenter
            width: root.width
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideRight
            text: root.chordName
            color: root.textColor
            opacity: root.pressed ? 1.0 : 0.8
            font.family: root.labelFontName
            font.pixelSize: Math.max(11, root.width / 8)
        }
    }
}
