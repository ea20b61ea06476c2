import QtQuick 2.7

// The bank column: every bank of the library, the current one highlighted.
// A click on an enabled bank makes it current.
Item {
    id: root

    readonly property var manager: controller.patchManager

    BrowserColumnTitle {
        id: title
        text: "BANK"
    }

    UIListView {
        id: list
        objectName: "bankList"
        anchors.top: title.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        // No bar beside a list that cannot scroll.
        scrollbarVisible: contentHeight > height
        model: root.manager.banks
        currentIndex: root.manager.bankIndex

        delegate: Item {
            id: row

            readonly property bool current: index === root.manager.bankIndex

            width: list.width
            height: window.style.defaultWidth
            enabled: modelData.enabled
            opacity: enabled ? 1.0 : 0.4

            Rectangle {
                anchors.fill: parent
                color: Qt.lighter(controller.settings.backgroundColor, 1.4)
                visible: row.current
            }

            Column {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.leftMargin: window.style.margin
                anchors.rightMargin: window.style.margin
                anchors.verticalCenter: parent.verticalCenter

                Text {
                    width: parent.width
                    text: modelData.name
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: row.current ? controller.settings.highlightColor : controller.settings.foregroundColor
                    font.family: mainFont.name
                    font.pixelSize: window.style.defaultTextFontSize * 1.1
                }

                Text {
                    width: parent.width
                    text: modelData.description
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: Qt.darker(controller.settings.foregroundColor, 1.8)
                    font.family: mainFont.name
                    font.pixelSize: window.style.defaultTextFontSize * 0.8
                }
            }

            MouseArea {
                anchors.fill: parent
                onClicked: root.manager.bank = modelData
            }
        }
    }
}
