import QtQuick 2.7

// An icon tinted with `imageColor`; the icons are white on transparent.
Item {
    id: root

    property real padding: 0
    property color imageColor: controller.settings.foregroundColor
    property bool overlay: true
    property alias imageSource: image.source
    property alias imageSourceSize: image.sourceSize
    property alias imageFillMode: image.fillMode

    Image {
        id: image
        anchors.fill: parent
        anchors.margins: root.padding
        fillMode: Image.PreserveAspectFit
        smooth: true
        mipmap: true
        visible: !root.overlay
    }

    ColorOverlay {
        anchors.fill: image
        source: image
        color: root.imageColor
        cached: true
        visible: root.overlay
    }
}
