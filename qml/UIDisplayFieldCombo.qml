import QtQuick 2.7
import QtQuick.Controls 2.0

// A display field that picks one entry of `model` from a list below it.
UIDisplayField {
    id: root

    property string selectedOption: ""
    property int maxStringLength: 0
    property alias model: list.model
    property alias currentIndex: list.currentIndex

    signal activated(int index)

    function entryText(entry) {
        return typeof entry === "string" ? entry : String(entry)
    }

    function refresh() {
        var entries = model || []
        var count = entries.length !== undefined ? entries.length : 0
        var longest = 0
        var found = -1
        for (var i = 0; i < count; ++i) {
            var text = entryText(entries[i])
            longest = Math.max(longest, text.length)
            if (found < 0 && text === selectedOption)
                found = i
        }
        maxStringLength = longest
        if (count === 0)
            value.text = "N/A"
        else if (value.text === "N/A")
            value.text = ""
        if (found >= 0)
            list.currentIndex = found
    }

    checkable: true
    paintedWidth: Math.max(label.implicitWidth, value.implicitWidth,
                           maxStringLength * window.style.margin * 0.75) + window.style.margin
    popupDelegate: listComponent

    onModelChanged: refresh()
    onSelectedOptionChanged: refresh()
    Component.onCompleted: refresh()

    ListView {
        id: list
        visible: false
        currentIndex: -1
    }

    Component {
        id: listComponent

        ListView {
            implicitWidth: Math.max(root.width, root.maxStringLength * window.style.margin * 0.75)
            implicitHeight: Math.min(count * window.style.defaultWidth * 0.75, window.height / 2)
            clip: true
            model: root.model
            currentIndex: root.currentIndex
            delegate: UITextButton {
                width: ListView.view.width
                height: window.style.defaultWidth * 0.75
                multitouch: false
                horizontalAlignment: Text.AlignLeft
                label.text: root.entryText(modelData)
                textColor: index === root.currentIndex ? controller.settings.highlightColor
                                                       : controller.settings.foregroundColor
                onClicked: {
                    root.currentIndex = index
                    root.checked = false
                    root.activated(index)
                }
            }
        }
    }
}
