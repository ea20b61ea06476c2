import QtQuick 2.8
import Velmora 1.0

// An icon tinted with `imageColor`; the icons are white on transparent.
Item {
    id: root

    property real padding: 0
    property color imageColor: controller.settings.foregroundColor
    property bool overlay: true
    property url imageSource
    property alias imageSourceSize: image.sourceSize
    property alias imageFillMode: image.fillMode
    // Qt Quick's software renderer draws no shader effects: there the
    // picture is made in the colour.
    readonly property bool painted: overlay && TintedImages.needed
    readonly property bool tinted: overlay && !TintedImages.needed

    Image {
        id: image
        anchors.fill: parent
        anchors.margins: root.padding
        source: root.painted ? TintedImages.url(root.imageSource, root.imageColor) : root.imageSource
        fillMode: Image.PreserveAspectFit
        smooth: true
        mipmap: true
        visible: !root.tinted
    }

    // By its address: where it is not needed the effects module stays
    // unloaded.
    Loader {
        anchors.fill: image
        source: root.tinted ? "qrc:/qml/ColorOverlay.qml" : ""
        onLoaded: {
            item.source = image
            item.color = Qt.binding(function() { return root.imageColor })
            item.cached = true
        }
    }
}
