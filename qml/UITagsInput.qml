import QtQuick 2.7

// Picks a patch's tags among the library's: a click adds a tag or takes it
// out. `tags` starts as the patch's own tags that the library knows.
Item {
    id: root

    property var patch: null
    property var tags: []
    property alias label: caption

    readonly property var manager: controller.patchManager

    function known(tag) {
        var all = manager.tags
        for (var i = 0; i < all.length; ++i)
            if (all[i].tag === tag)
                return true
        return false
    }

    function toggle(tag) {
        var next = tags.slice()
        var at = next.indexOf(tag)
        if (at === -1)
            next.push(tag)
        else
            next.splice(at, 1)
        tags = next
    }

    // The patch's own tags that the library knows.
    function ownTags() {
        var own = patch ? patch.tags : []
        var picked = []
        for (var i = 0; i < own.length; ++i)
            if (known(own[i]))
                picked.push(own[i])
        return picked
    }

    onPatchChanged: tags = ownTags()

    implicitWidth: window.style.defaultWidth * 5
    implicitHeight: column.implicitHeight

    Column {
        id: column
        width: parent.width
        spacing: window.style.margin / 2

        Text {
            id: caption
            visible: text !== ""
            textFormat: Text.PlainText
            color: Qt.darker(controller.settings.foregroundColor, 1.4)
            font.family: mainFont.name
            font.pixelSize: window.style.defaultTextFontSize
        }

        Flow {
            width: parent.width
            spacing: window.style.margin / 2

            Repeater {
                model: root.manager.tags

                UITagButton {
                    objectName: "tag_" + modelData.tag
                    text: modelData.tag
                    selected: root.tags.indexOf(modelData.tag) !== -1
                    onClicked: root.toggle(modelData.tag)
                }
            }
        }
    }
}
