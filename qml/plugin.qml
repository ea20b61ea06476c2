import QtQuick 2.7

Item {
    id: window
    MainView {
        id: mainView
        anchors.fill: parent
        Component.onCompleted: controller.loaded = true
    }
}
