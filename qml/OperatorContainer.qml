import QtQuick 2.7

// A tabbed panel: the title on the left, the tabs on the right, and below
// them the one tab's controls that the current tab shows. Tabs given as
// OperatorTab build their controls when first shown, or in the background
// after the window's first frame.
Item {
    id: root

    property string title: ""
    property var tabs: []
    property int currentIndex: 0
    default property alias content: stack.data
    readonly property alias stack: stack

    signal labelClicked()

    function showCurrent() {
        for (var i = 0; i < stack.children.length; ++i) {
            var tab = stack.children[i]
            if (tab.shown !== undefined)
                tab.shown = i === currentIndex
            else
                tab.visible = i === currentIndex
        }
    }

    onCurrentIndexChanged: showCurrent()
    Component.onCompleted: showCurrent()

    Text {
        id: titleText
        anchors.left: parent.left
        anchors.verticalCenter: tabBar.verticalCenter
        text: root.title
        color: controller.settings.highlightColor
        font.family: titleFont.name
        font.pixelSize: window.style.defaultTextFontSize * 1.15

        MouseArea {
            anchors.fill: parent
            onClicked: root.labelClicked()
        }
    }

    Row {
        id: tabBar
        anchors.right: parent.right
        anchors.top: parent.top
        height: window.style.defaultWidth / 2
        spacing: 1

        Repeater {
            model: root.tabs

            Rectangle {
                objectName: "tab"
                property bool current: index === root.currentIndex
                width: tabText.implicitWidth + window.style.margin
                height: tabBar.height
                radius: 2
                color: current ? controller.settings.highlightColor : "transparent"

                Text {
                    id: tabText
                    anchors.centerIn: parent
                    text: modelData
                    color: parent.current ? controller.settings.backgroundColor
                                          : Qt.darker(controller.settings.foregroundColor, 1.2)
                    font.family: mainFont.name
                    font.pixelSize: window.style.defaultTextFontSize * 0.8
                }

                MouseArea {
                    anchors.fill: parent
                    onClicked: root.currentIndex = index
                }
            }
        }
    }

    Rectangle {
        id: line
        anchors.top: tabBar.bottom
        anchors.topMargin: window.style.margin / 4
        width: parent.width
        height: 1
        color: controller.settings.highlightColor
    }

    Item {
        id: stack
        anchors.top: line.bottom
        anchors.topMargin: window.style.margin / 2
        anchors.bottom: parent.bottom
        width: parent.width

        onChildrenChanged: root.showCurrent()
    }
}
