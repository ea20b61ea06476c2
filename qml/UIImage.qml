import QtQuick 2.8

// An icon tinted with `imageColor`; the icons are white on transparent.
Item {
    id: root

    property real padding: 0
    property color imageColor: controller.settings.foregroundColor
    property bool overlay: true
    property alias imageSource: image.source
    property alias imageSourceSize: image.sourceSize
    property alias imageFillMode: image.fillMode
    // Qt Quick's software renderer draws no shader effects: the plain image.
    readonly property bool tinted: overlay && GraphicsInfo.api !== GraphicsInfo.Software

    Image {
        id: image
        anchors.fill: parent
        anchors.margins: root.padding
        fillMode: Image.PreserveAspectFit
        smooth: true
        mipmap: true
        visible: !root.tinted
    }

    ColorOverlay {
        anchors.fill: image
        source: image
        color: root.imageColor
        cached: true
        visible: root.tinted
    }
}
