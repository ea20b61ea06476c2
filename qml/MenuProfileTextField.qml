import QtQuick 2.7

// One text field of the account details, showing and storing one key of the
// user's meta through its page.
UITextInput {
    id: root

    property var page
    property string key
    property string caption

    function reload() {
        if (value.activeFocus)
            return
        value.text = page.metaValue(key)
        // A long address shows its beginning, not where a cursor would end.
        value.cursorPosition = 0
    }

    objectName: key
    width: parent ? parent.width : implicitWidth
    label.text: caption
    Component.onCompleted: reload()
    onEditingFinished: page.store(key, value.text)

    Connections {
        target: root.page.user
        function onMetaChanged() { root.reload() }
    }
}
