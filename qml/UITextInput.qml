import QtQuick 2.7

// A labelled one-line text field. Focus is handed to the program while the
// user types (a host would otherwise take the keys).
Item {
    id: root

    property string placeholder: ""
    property alias label: labelText
    property alias value: input
    property alias echoMode: input.echoMode
    property alias inputMethodHints: input.inputMethodHints

    signal editingFinished()
    signal textChanged()

    implicitWidth: window.style.defaultWidth * 5
    implicitHeight: column.implicitHeight

    Column {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: window.style.margin / 2

        Text {
            id: labelText
            visible: text !== ""
            color: Qt.darker(controller.settings.foregroundColor, 1.4)
            font.family: mainFont.name
            font.pixelSize: window.style.defaultTextFontSize
        }

        Rectangle {
            width: parent.width
            height: window.style.defaultWidth * 0.75
            radius: 2
            color: Qt.lighter(controller.settings.backgroundColor, 1.5)
            border.width: 1
            border.color: input.activeFocus ? controller.settings.highlightColor
                                            : Qt.darker(controller.settings.foregroundColor, 3)

            MouseArea {
                anchors.fill: parent
                onClicked: input.forceActiveFocus()
            }

            TextInput {
                id: input
                anchors.fill: parent
                anchors.leftMargin: window.style.margin
                anchors.rightMargin: window.style.margin
                verticalAlignment: TextInput.AlignVCenter
                clip: true
                selectByMouse: true
                color: controller.settings.foregroundColor
                selectionColor: controller.settings.highlightColor
                font.family: mainFont.name
                font.pixelSize: window.style.defaultTextFontSize * 1.2
                onActiveFocusChanged: if (activeFocus) controller.grabFocus()
                onTextChanged: root.textChanged()
                onEditingFinished: {
                    focus = false
                    root.editingFinished()
                    controller.releaseFocus()
                }
            }

            Text {
                anchors.fill: input
                verticalAlignment: Text.AlignVCenter
                text: root.placeholder
                visible: input.text === "" && !input.activeFocus
                color: Qt.darker(controller.settings.foregroundColor, 2)
                font: input.font
            }
        }
    }
}
