import QtQuick 2.7

// One text field of the account details, showing and storing one key of the
// user's meta through its page.
UITextInput {
    id: root

    property var page
    property string key
    property string caption

    function reload() {
        if (!value.activeFocus)
            value.text = page.metaValue(key)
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
