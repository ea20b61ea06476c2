import QtQuick 2.7
import QtTest 1.1
import "qrc:/qml"
import "qrc:/styles"

Item {
    id: window
    width: 900
    height: 600

    property alias style: desktopStyle
    DesktopStyle { id: desktopStyle }
    FontLoader { id: mainFont; source: "qrc:/fonts/OpenSans-Regular.ttf" }

    UIContainer {
        id: container
        anchors.fill: parent
        navigation: Component {
            UINavigation {
                showDragIcon: false
                allowDrag: false
                onToggle: container.toggleMenu()
            }
        }
        menu: Component {
            UIMenu {
                model: ListModel {
                    ListElement { name: "About"; icon: "qrc:/icons/about.png"; url: "MenuAbout.qml" }
                }
            }
        }
    }

    SignalSpy { id: openSpy; target: container; signalName: "menuOpen" }
    SignalSpy { id: closeSpy; target: container; signalName: "menuClose" }

    TestCase {
        name: "Container"
        when: windowShown

        function init() {
            container.closeMenu()
            tryCompare(container, "layerX", 0)
            openSpy.clear()
            closeSpy.clear()
        }

        function test_menuButtonSlidesTheMenuOut() {
            compare(container.menuWidth, 300)
            mouseClick(container, desktopStyle.defaultWidth / 2, desktopStyle.defaultWidth / 2)
            compare(openSpy.count, 1)
            tryCompare(container, "isMenuOpen", true)
            compare(container.layerX, 300)
            mouseClick(container, 300 + desktopStyle.defaultWidth / 2, desktopStyle.defaultWidth / 2)
            compare(closeSpy.count, 1)
            tryCompare(container, "isMenuOpen", false)
        }

        function test_closingResetsTheMenu() {
            container.openMenu(0)
            tryCompare(container, "isMenuOpen", true)
            container.menuItem.currentIndex = 0
            container.closeMenu()
            tryCompare(container, "isMenuOpen", false)
            compare(container.menuItem.currentIndex, -1)
        }

        function test_aClickOnTheShadedContentCloses() {
            container.openMenu(0)
            tryCompare(container, "isMenuOpen", true)
            mouseClick(container, 700, 300)
            compare(closeSpy.count, 1)
            tryCompare(container, "isMenuOpen", false)
        }
    }
}
