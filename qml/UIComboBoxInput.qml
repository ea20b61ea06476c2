import QtQuick 2.7

// A label above a combo box.
Column {
    id: root

    property alias label: labelText
    property alias combobox: combo

    signal editingFinished()
    signal textChanged()

    spacing: window.style.margin / 2

    Text {
        id: labelText
        visible: text !== ""
        color: Qt.darker(controller.settings.foregroundColor, 1.4)
        font.family: mainFont.name
        font.pixelSize: window.style.defaultTextFontSize
    }

    UIComboBox {
        id: combo
        width: parent.width
        textColor: controller.settings.foregroundColor
        onActivated: root.editingFinished()
        onCurrentTextChanged: root.textChanged()
    }
}
