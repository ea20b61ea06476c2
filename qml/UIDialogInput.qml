import QtQuick 2.7

// Asks for one line of text.
UIDialog {
    id: root

    property alias input: field

    signal ok(string value)
    signal cancel()

    UITextInput {
        id: field
        width: parent.width
    }

    Row {
        width: parent.width
        spacing: window.style.margin

        UITextButton {
            width: (parent.width - parent.spacing) / 2
            label.text: "Cancel"
            border.width: 1
            border.color: Qt.darker(controller.settings.foregroundColor, 2)
            onClicked: {
                root.cancel()
                root.destroy()
            }
        }

        UITextButton {
            width: (parent.width - parent.spacing) / 2
            label.text: "OK"
            enabled: field.value.text !== ""
            textColor: controller.settings.highlightColor
            border.width: 1
            border.color: controller.settings.highlightColor
            onClicked: {
                root.ok(field.value.text)
                root.destroy()
            }
        }
    }
}
