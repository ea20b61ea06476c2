import QtQuick 2.7

// How much of the signed-in user's cloud quota is used, and the state of the
// cloud bank's replication. Without a quota yet (max 0) the usage reads 0
// and the cloud bank counts as not available.
Item {
    id: root

    readonly property var user: controller.userManager.user
    readonly property int total: user ? user.totalDocs : 0
    readonly property int max: user ? user.maxDocs : 0
    readonly property bool available: max > 0
    readonly property real usage: available ? total / max : 0
    readonly property bool suspended: !!user && user.cloudSyncStatus === "suspended"

    // The cloud bank's document database, when it has one.
    property var database: {
        var banks = controller.patchManager.banks
        for (var i = 0; i < banks.length; ++i)
            if (banks[i].name === "Cloud")
                return banks[i].database || null
        return null
    }
    readonly property int status: database ? database.status : 0
    readonly property bool busy: status === 2
    readonly property var statusWords: ["offline", "stopped", "busy", "online", "connecting"]
    readonly property string statusText: statusWords[status] !== undefined ? statusWords[status] : "offline"

    implicitHeight: column.implicitHeight
    implicitWidth: window.style.defaultWidth * 4

    Column {
        id: column
        width: parent.width
        spacing: window.style.margin / 2

        Item {
            width: parent.width
            height: caption.implicitHeight

            Text {
                id: caption
                objectName: "usageCaption"
                anchors.left: parent.left
                anchors.right: counts.left
                anchors.rightMargin: window.style.margin
                text: "cloud sync usage" + (root.suspended ? " (" + root.user.cloudSyncStatus + ")" : "")
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: root.suspended ? "red" : Qt.darker(controller.settings.foregroundColor, 1.4)
                font.family: mainFont.name
                font.pixelSize: window.style.defaultTextFontSize * 0.8
            }

            Text {
                id: counts
                objectName: "usageCounts"
                anchors.right: statusWord.left
                anchors.rightMargin: window.style.margin
                text: root.total + "/" + root.max
                textFormat: Text.PlainText
                color: controller.settings.foregroundColor
                font: caption.font
            }

            Text {
                id: statusWord
                objectName: "usageStatus"
                anchors.right: parent.right
                text: root.statusText
                textFormat: Text.PlainText
                color: root.status === 3 ? controller.settings.highlightColor
                                         : Qt.darker(controller.settings.foregroundColor, 1.4)
                font: caption.font
            }
        }

        Rectangle {
            width: parent.width
            height: Math.max(3, window.style.margin / 2)
            radius: height / 2
            color: Qt.darker(controller.settings.foregroundColor, 4)

            Rectangle {
                objectName: "usageBar"
                height: parent.height
                radius: parent.radius
                width: parent.width * Math.min(root.usage, 1)
                color: root.usage >= 1 ? "red"
                     : root.usage > 0.75 ? "yellow"
                     : controller.settings.highlightColor
            }
        }
    }
}
