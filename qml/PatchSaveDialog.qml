import QtQuick 2.7
import "qrc:/js/ComponentFactory.js" as Factory

// Saves the current patch: over itself in its own bank ("Save", after a
// confirmation) or as a new patch in the chosen bank ("Save as...").
UIDialog {
    id: root

    readonly property var manager: controller.patchManager
    readonly property var patch: manager.patch
    readonly property string currentBank: manager.bank ? manager.bank.name : ""
    readonly property string patchBank: patch && patch.bank ? patch.bank.name : ""
    readonly property string chosenBank: bankBox.currentText
    readonly property string typedName: nameInput.value.text
    // A blank name would make a patch that no list shows.
    readonly property bool named: typedName.trim() !== ""
    readonly property bool tagsEdited: !!patch && String(tagsInput.tags) !== String(tagsInput.ownTags())
    readonly property bool canSave: !!patch && named
                                    && (patch.modified || patch.name !== typedName || tagsEdited)
                                    && (patchBank === "Local" || patchBank === "Cloud")
                                    && patchBank === chosenBank
    readonly property bool canSaveAs: !!patch && named
                                      && (chosenBank !== "Cloud" || (usage.available && usage.usage < 1))

    function close() {
        root.destroy()
    }

    function save() {
        root.visible = false
        var dialog = Factory.create(window, "UIDialogConfirm.qml")
        if (!dialog) {
            root.visible = true
            return
        }
        dialog.text = "Are you sure you want to overwrite selected patch?"
        dialog.yesClicked.connect(function() {
            root.manager.overwrite(root.patch, root.typedName, tagsInput.tags)
            root.close()
        })
        dialog.noClicked.connect(function() { root.visible = true })
    }

    function saveAs() {
        root.manager.create(root.patch, root.typedName, root.chosenBank, tagsInput.tags)
        root.close()
    }

    Component.onCompleted: {
        controller.grabFocus()
        if (patch)
            nameInput.value.text = currentBank === "Factory" ? "My " + patch.name : patch.name
        bankBox.currentIndex = patchBank === "Cloud" && manager.cloudSyncEnabled ? 1 : 0
    }
    Component.onDestruction: controller.releaseFocus()

    UITextInput {
        id: nameInput
        objectName: "name"
        width: parent.width
        label.text: "name"
    }

    Column {
        width: parent.width
        spacing: window.style.margin / 2

        Text {
            text: "bank"
            color: Qt.darker(controller.settings.foregroundColor, 1.4)
            font.family: mainFont.name
            font.pixelSize: window.style.defaultTextFontSize
        }

        UIComboBox {
            id: bankBox
            objectName: "bank"
            width: parent.width
            textColor: controller.settings.foregroundColor
            backgroundColor: Qt.lighter(controller.settings.backgroundColor, 1.5)
            model: root.manager.cloudSyncEnabled ? ["Local", "Cloud"] : ["Local"]
        }
    }

    UICloudSyncUsage {
        id: usage
        objectName: "cloudUsage"
        width: parent.width
        visible: root.chosenBank === "Cloud"
    }

    UITagsInput {
        id: tagsInput
        objectName: "tags"
        width: parent.width
        label.text: "tags"
        // The picked tags reach the patch only through Save or Save as.
        patch: root.patch
    }

    Row {
        width: parent.width
        spacing: window.style.margin

        readonly property real buttonWidth: (width - 2 * spacing) / 3

        UITextButton {
            objectName: "cancelButton"
            width: parent.buttonWidth
            label.text: "Cancel"
            border.width: 1
            border.color: Qt.darker(controller.settings.foregroundColor, 2)
            onClicked: root.close()
        }

        UITextButton {
            objectName: "saveButton"
            width: parent.buttonWidth
            enabled: root.canSave
            label.text: "Save"
            textColor: controller.settings.highlightColor
            border.width: 1
            border.color: controller.settings.highlightColor
            onClicked: root.save()
        }

        UITextButton {
            objectName: "saveAsButton"
            width: parent.buttonWidth
            enabled: root.canSaveAs
            label.text: "Save as..."
            textColor: controller.settings.highlightColor
            border.width: 1
            border.color: controller.settings.highlightColor
            onClicked: root.saveAs()
        }
    }
}
