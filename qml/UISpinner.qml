import QtQuick 2.7

// A turning busy mark, faded in and out with `running`.
UIImage {
    id: root

    property color color: "white"
    property bool running: false

    implicitWidth: window.style.defaultWidth / 2
    implicitHeight: window.style.defaultWidth / 2
    imageSource: "qrc:/icons/spinner.png"
    imageColor: color
    opacity: running ? 1.0 : 0.0
    visible: opacity > 0

    Behavior on opacity {
        NumberAnimation { duration: 250; easing.type: Easing.InOutQuad }
    }

    RotationAnimator on rotation {
        from: 0
        to: 360
        duration: 2000
        loops: Animation.Infinite
        running: root.running
    }
}
