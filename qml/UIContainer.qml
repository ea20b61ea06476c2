import QtQuick 2.8
import Velmora 1.0

// The frame of the main view: a navigation bar at the left edge, the content
// beside it and a menu that slides out from under the bar over the content.
Item {
    id: root

    property Component menu
    property Component navigation
    property bool isMenuOpen: false
    property real xOffset: 0
    property real yOffset: 0
    property real menuWidth: (window.style.isPhone ? width / 2.5 : width / 3) + xOffset
    property alias content: contentArea.data
    readonly property alias menuItem: menuLoader.item
    readonly property alias navigationItem: navigationLoader.item
    readonly property alias layerX: layer.x

    // Where the layer is headed; it follows a change of width on the way.
    property bool menuShown: false

    signal menuOpen()
    signal menuClose()

    function openMenu(index) {
        if (index && menuLoader.item)
            menuLoader.item.currentIndex = index
        menuShown = true
        layer.x = menuWidth
        menuOpen()
    }

    function closeMenu() {
        menuShown = false
        layer.x = xOffset
        menuClose()
    }

    onMenuWidthChanged: if (menuShown && !dragging) layer.x = menuWidth

    function toggleMenu() {
        if (isMenuOpen)
            closeMenu()
        else
            openMenu(0)
    }

    // How far out the menu is, in pixels: the content shifts, blurs and
    // darkens with it.
    readonly property real slide: Math.max(0, layer.x - xOffset)

    Item {
        id: contentArea
        x: window.style.defaultWidth + 5 * root.slide / 200
        y: root.yOffset
        width: root.width - window.style.defaultWidth
        height: root.height - root.yOffset
    }

    // The software renderer draws no shader effects: there the blur is
    // never built, nor the effects module loaded.
    Loader {
        anchors.fill: contentArea
        source: TintedImages.needed ? "" : "qrc:/qml/FastBlur.qml"
        visible: root.slide > 0
        onLoaded: {
            item.source = contentArea
            item.radius = Qt.binding(function() { return 2 * root.slide / 200 })
        }
    }

    Rectangle {
        anchors.fill: contentArea
        color: "black"
        opacity: 0.25 * root.slide / 200
        visible: root.slide > 0

        MouseArea {
            anchors.fill: parent
            onClicked: root.closeMenu()
        }
    }

    // The sliding layer: the menu hangs off its left edge, the navigation
    // bar rides on it, so opening pushes the bar to the menu's right.
    Item {
        id: layer
        x: root.xOffset
        y: root.yOffset
        width: navigationLoader.width
        height: root.height - root.yOffset

        Behavior on x {
            enabled: !root.dragging
            NumberAnimation {
                duration: 300
                easing.type: Easing.OutQuart
                onRunningChanged: if (!running) root.slideEnded()
            }
        }

        Loader {
            id: menuLoader
            x: -width
            width: root.menuWidth
            height: parent.height
            sourceComponent: root.menu
            visible: layer.x > root.xOffset
        }

        Loader {
            id: navigationLoader
            width: window.style.defaultWidth
            height: parent.height
            sourceComponent: root.navigation
        }
    }

    property bool dragging: false

    function slideEnded() {
        isMenuOpen = layer.x === menuWidth
        if (!isMenuOpen && menuLoader.item && menuLoader.item.reset)
            menuLoader.item.reset()
    }

    // The navigation bar's drag icon moves the layer by hand.
    function dragTo(position) {
        dragging = true
        layer.x = Math.max(xOffset, Math.min(menuWidth, position))
    }

    function dragEnd() {
        dragging = false
        if (layer.x > menuWidth / 2)
            openMenu(0)
        else
            closeMenu()
    }
}
