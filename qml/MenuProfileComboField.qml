import QtQuick 2.7

// One choice of the account details: entry 0 stands for an empty key, any
// other entry is stored as its text.
Column {
    id: root

    property var page
    property string key
    property string caption
    property var entries: []

    function reload() {
        combo.currentIndex = page.comboIndex(entries, key)
    }

    objectName: key
    width: parent ? parent.width : 0
    spacing: window.style.margin / 2

    Component.onCompleted: reload()
    onEntriesChanged: reload()

    Connections {
        target: root.page.user
        function onMetaChanged() { root.reload() }
    }

    Text {
        text: root.caption
        textFormat: Text.PlainText
        color: Qt.darker(controller.settings.foregroundColor, 1.4)
        font.family: mainFont.name
        font.pixelSize: window.style.defaultTextFontSize
    }

    UIComboBox {
        id: combo
        objectName: "combo"
        width: parent.width
        model: root.entries
        textColor: controller.settings.foregroundColor
        backgroundColor: Qt.lighter(controller.settings.backgroundColor, 1.5)
        onActivated: root.page.store(root.key, index === 0 ? "" : root.entries[index])
    }
}
