import QtQuick 2.7
import "qrc:/js/ComponentFactory.js" as Factory

// The PATCH field of the display bar: checking it opens the patch browser.
// Its buttons save, revert and randomize the sound and step through the
// current bank.
UIDisplayField {
    id: root

    readonly property var manager: controller.patchManager
    readonly property var patch: manager.patch

    function openSaveDialog() {
        var dialog = Factory.create(window, "PatchSaveDialog.qml")
        if (dialog)
            dialog.text = "Save patch"
        return dialog
    }

    function askRevert() {
        var dialog = Factory.create(window, "UIDialogConfirm.qml")
        if (!dialog)
            return null
        var patch = root.patch
        dialog.text = "Are you sure you want revert patch to it's original state?"
        dialog.yesClicked.connect(function() { if (patch) patch.revert() })
        return dialog
    }

    checkable: true
    label.text: "PATCH"
    label.textFormat: Text.PlainText
    label.anchors.right: buttons.left
    value.textFormat: Text.PlainText
    value.anchors.right: buttons.left
    paintedWidth: Math.max(label.implicitWidth, value.implicitWidth) + buttons.width + 2 * window.style.margin
    // About a dozen letters of the name, and the buttons smaller and
    // closer together.
    readonly property real nameRoom: window.style.margin / 2 + 12 * nameMetrics.averageCharacterWidth
                                     + window.style.margin
    minimumWidth: nameRoom + 5 * buttons.compactSize + 4 * buttons.compactSpacing

    FontMetrics {
        id: nameMetrics
        font: root.value.font
    }

    // Presses may come in quick succession (stepping through a bank): each
    // one counts, none makes a double click.
    Row {
        id: buttons

        readonly property real fullSize: root.height * 0.7
        readonly property real compactSize: root.height * 0.6
        readonly property real compactSpacing: window.style.margin / 2
        // Smaller and closer together where at full size they would leave
        // the name less than a dozen letters.
        readonly property bool compact: root.width < root.nameRoom + 5 * fullSize + 4 * window.style.margin
        readonly property real size: compact ? compactSize : fullSize
        // Touch areas reach at most half way to the next button.
        readonly property real touchMargin: spacing / 2

        anchors.right: parent.right
        anchors.rightMargin: window.style.margin
        anchors.verticalCenter: parent.verticalCenter
        spacing: compact ? compactSpacing : window.style.margin

        UIImageButton {
            objectName: "saveButton"

            enableDoubleClick: false
            width: buttons.size
            height: buttons.size
            touchAreaMargin: buttons.touchMargin
            padding: 0
            imageSource: "qrc:/icons/save.png"
            onClicked: root.openSaveDialog()
        }

        UIImageButton {
            objectName: "revertButton"

            enableDoubleClick: false
            width: buttons.size
            height: buttons.size
            touchAreaMargin: buttons.touchMargin
            padding: 0
            enabled: !!root.patch && root.patch.modified
            imageSource: "qrc:/icons/revert.png"
            onClicked: root.askRevert()
        }

        UIImageButton {
            objectName: "randomizeButton"

            enableDoubleClick: false
            width: buttons.size
            height: buttons.size
            touchAreaMargin: buttons.touchMargin
            padding: 0
            imageSource: "qrc:/icons/shuffle.png"
            onClicked: controller.kernel.randomize()
        }

        UIImageButton {
            objectName: "previousButton"

            enableDoubleClick: false
            width: buttons.size
            height: buttons.size
            touchAreaMargin: buttons.touchMargin
            padding: 0
            imageSource: "qrc:/icons/up.png"
            onClicked: root.manager.previous()
        }

        UIImageButton {
            objectName: "nextButton"

            enableDoubleClick: false
            width: buttons.size
            height: buttons.size
            touchAreaMargin: buttons.touchMargin
            padding: 0
            imageSource: "qrc:/icons/down.png"
            onClicked: root.manager.next()
        }
    }
}
