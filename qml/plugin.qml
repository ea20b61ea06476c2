import QtQuick 2.7
import QtQuick.Window 2.2

// The root of the interface: style, fonts, the main view, and a frame while
// a remote controller plays the instrument.
Rectangle {
    id: window

    property alias style: styleLoader.item

    function mmToPx(measure) {
        return controller.screenManager.physicalDpi * (measure / 25.4) * controller.screenManager.scaleFactor
    }

    color: controller.settings.backgroundColor

    Loader {
        id: styleLoader
        source: "qrc:/styles/DesktopStyle.qml"
    }

    FontLoader { id: mainFont; source: "qrc:/fonts/OpenSans-Regular.ttf" }
    FontLoader { source: "qrc:/fonts/OpenSans-Light.ttf" }
    FontLoader { source: "qrc:/fonts/Roboto-Thin.ttf" }
    FontLoader { id: titleFont; source: "qrc:/fonts/gobold.ttf" }

    MainView {
        id: mainView
        anchors.fill: parent
        Component.onCompleted: controller.loaded = true
    }

    Rectangle {
        objectName: "masterFrame"
        anchors.fill: parent
        color: "transparent"
        border.width: 1
        border.color: controller.settings.highlightColor
        visible: controller.masterConnection !== null
    }
}
