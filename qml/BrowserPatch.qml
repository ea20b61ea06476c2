import QtQuick 2.7
import "qrc:/js/ComponentFactory.js" as Factory

// The patch column: the current bank's patches as the filter shows them,
// sorted by name. The current row carries the favourite star and, for a
// patch of the user's own banks, the delete button.
Item {
    id: root

    readonly property var manager: controller.patchManager
    readonly property var filter: manager.model
    readonly property var user: controller.userManager.user
    readonly property string bankName: manager.bank ? manager.bank.name : ""
    // The cloud bank's list is rebuilt while it replicates.
    readonly property bool syncing: bankName === "Cloud" && usage.busy

    function rowEnabled(index, patch) {
        if (!patch || !patch.enabled)
            return false
        return !(bankName === "Cloud" && user && index >= user.maxDocs)
    }

    function canDelete(patch) {
        if (!patch || !patch.enabled || patch !== manager.patch || bankName === "Favorites" || !patch.bank)
            return false
        return patch.bank.name === "Local" || patch.bank.name === "Cloud"
    }

    function askDelete(patch) {
        var dialog = Factory.create(window, "UIDialogConfirm.qml")
        if (!dialog)
            return
        dialog.text = "Are you sure you want to delete the selected patch?"
        dialog.yesClicked.connect(function() { root.manager.remove(patch) })
    }

    BrowserColumnTitle {
        id: title
        text: "NAME"

        Image {
            objectName: "sortArrow"
            anchors.verticalCenter: parent.verticalCenter
            height: parent.height * 0.5
            width: height
            source: root.filter.sortOrder === Qt.AscendingOrder ? "qrc:/icons/up.png" : "qrc:/icons/down.png"
            fillMode: Image.PreserveAspectFit
            mipmap: true
        }

        MouseArea {
            objectName: "sortTitle"
            x: -title.height * 2
            width: title.height * 4
            height: parent.height
            onClicked: root.filter.sortOrder = root.filter.sortOrder === Qt.AscendingOrder ? Qt.DescendingOrder
                                                                                           : Qt.AscendingOrder
        }
    }

    UIListView {
        id: list
        objectName: "patchList"
        anchors.top: title.bottom
        anchors.bottom: usage.visible ? usage.top : parent.bottom
        anchors.bottomMargin: usage.visible ? window.style.margin : 0
        width: parent.width
        // No bar beside a list that cannot scroll (an empty bank, a narrow filter).
        scrollbarVisible: contentHeight > height
        visible: !root.syncing
        model: root.manager.model
        currentIndex: root.manager.patchIndex

        delegate: Item {
            id: row

            readonly property var patch: model.modelData
            readonly property bool current: patch === root.manager.patch
            readonly property string ownBank: patch && patch.bank ? patch.bank.name : ""

            objectName: "patchRow" + index
            width: list.width
            height: window.style.defaultWidth
            enabled: root.rowEnabled(index, patch)
            opacity: enabled ? 1.0 : 0.4

            Rectangle {
                anchors.fill: parent
                color: Qt.lighter(controller.settings.backgroundColor, 1.4)
                visible: row.current
            }

            MouseArea {
                anchors.fill: parent
                onClicked: root.manager.patch = row.patch
            }

            Column {
                anchors.left: parent.left
                anchors.right: buttons.left
                anchors.leftMargin: window.style.margin
                anchors.rightMargin: window.style.margin
                anchors.verticalCenter: parent.verticalCenter

                Text {
                    objectName: "patchName"
                    width: parent.width
                    text: row.patch ? row.patch.nameLabel + (root.bankName === "Favorites" ? " (" + row.ownBank + ")" : "") : ""
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: row.current ? controller.settings.highlightColor : controller.settings.foregroundColor
                    font.family: mainFont.name
                    font.pixelSize: window.style.defaultTextFontSize * 1.1
                }

                Text {
                    objectName: "patchTags"
                    width: parent.width
                    text: row.patch && row.patch.tags.length > 0 ? row.patch.tags.join(", ") : "n/a"
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: Qt.darker(controller.settings.foregroundColor, 1.8)
                    font.family: mainFont.name
                    font.pixelSize: window.style.defaultTextFontSize * 0.8
                }
            }

            Row {
                id: buttons
                anchors.right: parent.right
                anchors.rightMargin: window.style.margin
                anchors.verticalCenter: parent.verticalCenter
                height: parent.height * 0.6
                spacing: window.style.margin
                visible: row.current

                UIImageButton {
                    objectName: "favoriteButton"

                    enableDoubleClick: false
                    width: parent.height
                    height: parent.height
                    visible: row.current
                    imageSource: "qrc:/icons/star.png"
                    // isFavorite has no notify signal: a click reads it again.
                    property int clicks: 0
                    readonly property bool favorite: clicks >= 0 && !!row.patch && root.manager.isFavorite(row.patch)
                    imageColor: favorite ? controller.settings.highlightColor : controller.settings.foregroundColor
                    onClicked: {
                        if (favorite)
                            root.manager.removeFromFavorites(row.patch)
                        else
                            root.manager.addToFavorites(row.patch)
                        ++clicks
                    }
                }

                UIImageButton {
                    objectName: "deleteButton"

                    enableDoubleClick: false
                    width: parent.height
                    height: parent.height
                    visible: root.canDelete(row.patch)
                    imageSource: "qrc:/icons/cross.png"
                    onClicked: root.askDelete(row.patch)
                }
            }
        }
    }

    UICloudSyncUsage {
        id: usage
        objectName: "cloudUsage"
        anchors.bottom: parent.bottom
        width: parent.width
        visible: root.bankName === "Cloud"
    }
}
