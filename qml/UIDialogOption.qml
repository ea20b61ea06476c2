import QtQuick 2.7

// Offers one button per entry of `model`, and "Cancel".
UIDialog {
    id: root

    property bool closeOnSelect: true
    property bool hasCloseButton: true
    property alias buttons: options
    property alias model: options.model
    property alias closeButtonLabel: closeButton.label

    signal selected(int value)
    signal close()

    Row {
        width: parent.width
        spacing: window.style.margin

        Repeater {
            id: options
            delegate: UITextButton {
                width: (parent.width - parent.spacing * (options.count - 1)) / Math.max(1, options.count)
                label.text: modelData
                border.width: 1
                border.color: controller.settings.highlightColor
                onClicked: {
                    root.selected(index)
                    if (root.closeOnSelect)
                        root.destroy()
                }
            }
        }
    }

    UITextButton {
        id: closeButton
        width: parent.width
        visible: root.hasCloseButton
        label.text: "Cancel"
        border.width: 1
        border.color: Qt.darker(controller.settings.foregroundColor, 2)
        onClicked: {
            root.close()
            root.destroy()
        }
    }
}
