import QtQuick 2.7

// A message the user acknowledges with "OK".
UIDialog {
    id: root

    signal yesClicked()

    UITextButton {
        width: parent.width
        label.text: "OK"
        textColor: controller.settings.highlightColor
        border.width: 1
        border.color: controller.settings.highlightColor
        onClicked: {
            root.yesClicked()
            root.destroy()
        }
    }
}
