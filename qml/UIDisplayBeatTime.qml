import QtQuick 2.7

// The transport's position: bars:beats in a monospaced face above a bar
// that fills through each beat, with a mark at every quarter.
UIDisplayItem {
    id: root

    readonly property var host: controller.audioManager.host
    // With Link the session's beat, in bars: the host keeps only the
    // phase within the bar, which would hold the bars at 000.
    property real linkBars: 0
    readonly property real beatTime: host.clockSource === 2 ? linkBars : host.beatTime

    function readLink() {
        var link = host.link
        linkBars = link.quantum > 0 ? Math.max(0, link.beatTime()) / link.quantum : 0
    }

    function beatText(time) {
        var whole = String(Math.floor(time))
        while (whole.length < 3)
            whole = "0" + whole
        // The beat within the bar: a whole count would read "030:120".
        return whole + ":" + Math.floor(4 * (time - Math.floor(time)))
    }

    checkable: false
    paintedWidth: text.paintedWidth + window.style.margin
    implicitWidth: paintedWidth
    implicitHeight: window.style.defaultWidth

    // The session's beat moves whether or not audio runs.
    Timer {
        interval: 16
        repeat: true
        triggeredOnStart: true
        running: root.visible && root.host.clockSource === 2
        onTriggered: root.readLink()
    }

    FontLoader {
        id: monoFont
        source: "qrc:/fonts/RobotoMono-Regular.ttf"
    }

    Item {
        id: bar
        anchors.left: parent.left
        anchors.right: parent.right
        y: window.style.margin / 2
        height: 1

        Rectangle {
            anchors.fill: parent
            color: Qt.darker(controller.settings.foregroundColor, 2.5)
        }

        Rectangle {
            height: 1
            width: Math.max(0, Math.min(1, root.beatTime - Math.floor(root.beatTime))) * bar.width
            color: controller.settings.highlightColor
        }

        Repeater {
            model: 5
            Rectangle {
                x: Math.min(bar.width - 1, index * bar.width / 4)
                y: -2
                width: 1
                height: 5
                color: Qt.darker(controller.settings.foregroundColor, 1.5)
            }
        }
    }

    Text {
        id: text
        objectName: "time"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: bar.bottom
        anchors.topMargin: window.style.margin / 2
        text: root.beatText(root.beatTime)
        color: controller.settings.foregroundColor
        font.family: monoFont.name
        font.pixelSize: window.style.defaultTextFontSize * 1.5
    }
}
