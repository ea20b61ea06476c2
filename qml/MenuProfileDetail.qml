import QtQuick 2.7
import QtQuick.Controls 2.0

// The signed-in account: its e-mail and the profile fields, each stored in
// the user's meta as soon as it is edited.
Flickable {
    id: root

    objectName: "profileDetail"

    readonly property var userManager: controller.userManager
    readonly property var user: userManager.user

    readonly property var genres: ["Select...", "Ambient", "Breaks", "Classic", "Country/Folk", "Disco",
        "Drum & Bass", "Electronic", "Hip-Hop", "House", "Minimal", "Rock", "RNB", "Pop", "Trip-Hop",
        "Techno", "Other"]
    readonly property var activities: ["Select...", "Audio Engineer", "Bedroom Producer", "Musician",
        "Sound designer", "Professional Producer", "Other"]

    function metaValue(key) {
        if (!user)
            return ""
        var value = user.meta[key]
        return value === undefined || value === null ? "" : String(value)
    }

    // The user uploads the meta it is given when it differs from its own.
    function store(key, value) {
        if (!user)
            return
        var meta = user.meta
        var copy = {}
        for (var k in meta)
            copy[k] = meta[k]
        copy[key] = value
        user.meta = copy
    }

    function comboIndex(entries, key) {
        var value = metaValue(key)
        if (value === "")
            return 0
        var at = entries.indexOf(value)
        return at === -1 ? 0 : at
    }

    clip: true
    contentHeight: column.implicitHeight + 4 * window.style.margin
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar {
        policy: root.contentHeight > root.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
        contentItem: Rectangle {
            implicitWidth: 4
            radius: 2
            color: Qt.darker(controller.settings.foregroundColor, 2)
        }
    }

    Column {
        id: column
        x: 2 * window.style.margin
        y: 2 * window.style.margin
        width: root.width - 4 * window.style.margin
        spacing: 1.5 * window.style.margin

        Column {
            width: parent.width
            spacing: window.style.margin / 2

            Text {
                text: "email"
                color: Qt.darker(controller.settings.foregroundColor, 1.4)
                font.family: mainFont.name
                font.pixelSize: window.style.defaultTextFontSize
            }

            Text {
                objectName: "emailValue"
                width: parent.width
                text: root.user ? root.user.email : ""
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: controller.settings.foregroundColor
                font.family: mainFont.name
                font.pixelSize: window.style.defaultTextFontSize * 1.2
            }
        }

        MenuProfileTextField { page: root; caption: "name"; key: "name" }

        MenuProfileComboField { page: root; caption: "genre"; key: "genre"; entries: root.genres }

        MenuProfileComboField { page: root; caption: "activity"; key: "activity"; entries: root.activities }

        MenuProfileTextField { page: root; caption: "age"; key: "dateOfBirth"; placeholder: "YYYY-MM-DD" }

        MenuProfileComboField { page: root; caption: "country"; key: "country"; entries: root.userManager.countries }

        MenuProfileTextField { page: root; caption: "website"; key: "websiteUrl" }

        MenuProfileTextField { page: root; caption: "facebook"; key: "facebookUrl" }

        MenuProfileTextField { page: root; caption: "soundcloud"; key: "soundcloudUrl" }

        MenuProfileTextField { page: root; caption: "twitter"; key: "twitterUrl" }

        MenuProfileTextField { page: root; caption: "youtube"; key: "youtubeUrl" }

        Row {
            width: parent.width
            spacing: window.style.margin

            readonly property real buttonWidth: (width - spacing) / 2

            UITextButton {
                objectName: "dashboardButton"
                width: parent.buttonWidth
                height: window.style.defaultWidth * 0.75
                label.text: "Dashboard"
                border.width: 1
                border.color: Qt.darker(controller.settings.foregroundColor, 2)
                onClicked: Qt.openUrlExternally(root.userManager.dashboardUrl)
            }

            UITextButton {
                objectName: "logoutButton"
                width: parent.buttonWidth
                height: window.style.defaultWidth * 0.75
                label.text: "Logout"
                textColor: controller.settings.highlightColor
                border.width: 1
                border.color: controller.settings.highlightColor
                onClicked: root.userManager.logout()
            }
        }
    }
}
