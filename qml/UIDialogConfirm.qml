import QtQuick 2.7

// Asks a yes-or-no question; either answer closes the dialog.
UIDialog {
    id: root

    // What the question is about, for whoever may withdraw it.
    property var subject: null

    signal yesClicked()
    signal noClicked()

    Row {
        width: parent.width
        spacing: window.style.margin

        UITextButton {
            width: (parent.width - parent.spacing) / 2
            label.text: "No"
            border.width: 1
            border.color: Qt.darker(controller.settings.foregroundColor, 2)
            onClicked: {
                root.noClicked()
                root.destroy()
            }
        }

        UITextButton {
            width: (parent.width - parent.spacing) / 2
            label.text: "Yes"
            textColor: controller.settings.highlightColor
            border.width: 1
            border.color: controller.settings.highlightColor
            onClicked: {
                root.yesClicked()
                root.destroy()
            }
        }
    }
}
