import QtQuick 2.7
import QtQuick.Controls 2.0

// The tag filter: every tag of the library; a click adds it to the filter
// or takes it out, "Reset" clears the filter.
Item {
    id: root

    readonly property var manager: controller.patchManager
    readonly property var filter: manager.model

    BrowserColumnTitle {
        id: title
        text: "FILTER"
    }

    Flickable {
        id: flick
        anchors.top: title.bottom
        anchors.topMargin: window.style.margin / 2
        anchors.bottom: reset.top
        anchors.bottomMargin: window.style.margin / 2
        width: parent.width
        clip: true
        contentHeight: flow.implicitHeight
        boundsBehavior: Flickable.StopAtBounds

        ScrollBar.vertical: ScrollBar {
            policy: flick.contentHeight > flick.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            contentItem: Rectangle {
                implicitWidth: 4
                radius: 2
                color: Qt.darker(controller.settings.foregroundColor, 2)
            }
        }

        Flow {
            id: flow
            width: flick.width - 2 * window.style.margin
            spacing: window.style.margin / 2

            Repeater {
                model: root.manager.tags

                UITagButton {
                    objectName: "filterTag_" + modelData.tag
                    text: modelData.tag
                    selected: root.filter.filterTags.indexOf(modelData.tag) !== -1
                    onClicked: root.filter.toggleFilter(modelData.tag)
                }
            }
        }
    }

    UITextButton {
        id: reset
        objectName: "filterReset"
        anchors.bottom: parent.bottom
        width: parent.width
        height: window.style.defaultWidth * 0.6
        label.text: "Reset"
        border.width: 1
        border.color: Qt.darker(controller.settings.foregroundColor, 2)
        onClicked: root.filter.clearFilter()
    }
}
