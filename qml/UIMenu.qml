import QtQuick 2.7

// The slide-in menu: one row per entry (`icon`, `name`, `url`). A web
// address opens in the system browser; any other target is a page of the
// program, loaded below its row while that row is the current one.
Rectangle {
    id: root

    property alias model: entries.model
    property int currentIndex: -1
    readonly property real rowHeight: window.style.defaultWidth

    signal close()

    // What a target is: "web" (http or https, for the browser), "page" (a
    // document built into the program) or "none" (anything else: never
    // loaded, never opened).
    function targetKind(target) {
        var text = String(target)
        var scheme = /^([A-Za-z][A-Za-z0-9+.-]*):/.exec(text)
        if (!scheme)
            return text === "" ? "none" : "page"
        var name = scheme[1].toLowerCase()
        if (name === "http" || name === "https")
            return "web"
        return name === "qrc" ? "page" : "none"
    }

    function pageUrl(target) {
        return targetKind(target) === "page" ? Qt.resolvedUrl(target) : ""
    }

    function activate(index, target) {
        var kind = targetKind(target)
        if (kind === "web") {
            Qt.openUrlExternally(target)
            return
        }
        if (kind !== "page")
            return
        if (index === currentIndex)
            reset()
        else
            currentIndex = index
    }

    function reset() {
        currentIndex = -1
    }

    color: Qt.lighter(controller.settings.backgroundColor, 1.25)
    clip: true

    Column {
        id: list
        objectName: "entries"
        width: parent.width
        y: root.currentIndex < 0 ? 0 : -root.currentIndex * root.rowHeight

        Behavior on y {
            NumberAnimation { duration: 100 }
        }

        Repeater {
            id: entries

            delegate: Item {
                id: entry

                readonly property bool current: index === root.currentIndex
                readonly property real pageHeight: page.item ? page.item.height : 0

                width: list.width
                height: root.rowHeight + (current ? pageHeight : 0)
                clip: true

                Behavior on height {
                    NumberAnimation { duration: 100; easing.type: Easing.InOutExpo }
                }

                Rectangle {
                    id: row
                    width: parent.width
                    height: root.rowHeight
                    color: area.pressed ? controller.settings.foregroundColor
                                        : controller.settings.backgroundColor

                    UIImage {
                        id: icon
                        anchors.left: parent.left
                        anchors.leftMargin: window.style.margin
                        anchors.verticalCenter: parent.verticalCenter
                        width: window.style.defaultWidth / 2
                        height: width
                        imageSource: model.icon
                        imageColor: area.pressed ? controller.settings.backgroundColor
                                                 : entry.current ? controller.settings.highlightColor
                                                                 : controller.settings.foregroundColor
                    }

                    Text {
                        anchors.left: icon.right
                        anchors.leftMargin: window.style.margin
                        anchors.verticalCenter: parent.verticalCenter
                        text: String(model.name).toUpperCase()
                        color: icon.imageColor
                        font.family: mainFont.name
                        font.pixelSize: window.style.defaultTextFontSize
                        font.letterSpacing: 1
                    }

                    Rectangle {
                        anchors.bottom: parent.bottom
                        width: parent.width
                        height: 1
                        color: Qt.darker(controller.settings.backgroundColor, 1.4)
                    }

                    MouseArea {
                        id: area
                        anchors.fill: parent
                        onClicked: root.activate(index, model.url)
                    }
                }

                Loader {
                    id: page
                    y: root.rowHeight
                    width: parent.width
                    source: entry.current ? root.pageUrl(model.url) : ""
                }
            }
        }
    }

    UISwipeArea {
        anchors.top: list.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        onSwipe: if (direction === "left") root.close()
    }

    UIImageButton {
        anchors.left: parent.left
        anchors.bottom: parent.bottom
        anchors.margins: window.style.margin
        width: 3 * window.style.margin
        height: width
        padding: 0
        opacity: 0.8
        enableDoubleClick: false
        imageSource: "qrc:/images/isotype.png"
        onClicked: Qt.openUrlExternally(controller.settings.websiteUrl)
    }
}
