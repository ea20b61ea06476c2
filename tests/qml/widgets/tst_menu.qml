import QtQuick 2.7
import QtTest 1.1
import "qrc:/qml"
import "qrc:/styles"

Item {
    id: window
    width: 400
    height: 600

    property alias style: desktopStyle
    DesktopStyle { id: desktopStyle }
    FontLoader { id: mainFont; source: "qrc:/fonts/OpenSans-Regular.ttf" }

    UIMenu {
        id: menu
        anchors.fill: parent
        model: ListModel {
            ListElement { name: "About"; icon: "qrc:/icons/about.png"; url: "MenuAbout.qml" }
            ListElement { name: "Help"; icon: "qrc:/icons/help.png"; url: "https://www.velmora.com/products/korvo/help" }
            ListElement { name: "Elsewhere"; icon: "qrc:/icons/warning.png"; url: "file:///tmp/MenuAbout.qml" }
        }
    }

    SignalSpy { id: closeSpy; target: menu; signalName: "close" }

    TestCase {
        name: "Menu"
        when: windowShown

        function init() {
            menu.reset()
            browser.clear()
            // Let a collapsing entry finish before the next test presses.
            tryCompare(findChild(menu, "entries"), "height", 3 * desktopStyle.defaultWidth)
        }

        function rowY(index) {
            return index * desktopStyle.defaultWidth + desktopStyle.defaultWidth / 2
        }

        function loaders() {
            var found = []
            var walk = function(item) {
                if (item.source !== undefined && item.status !== undefined && item.sourceComponent !== undefined
                        && String(item.source) !== "")
                    found.push(String(item.source))
                for (var i = 0; i < item.children.length; ++i)
                    walk(item.children[i])
            }
            walk(menu)
            return found
        }

        function test_targetKind_data() {
            return [
                { tag: "page", url: "MenuSettings.qml", kind: "page" },
                { tag: "built-in page", url: "qrc:/qml/MenuAbout.qml", kind: "page" },
                { tag: "https", url: "https://www.velmora.com/help", kind: "web" },
                { tag: "http", url: "http://www.velmora.com/help", kind: "web" },
                { tag: "upper-case scheme", url: "HTTPS://www.velmora.com/help", kind: "web" },
                { tag: "file", url: "file:///tmp/Page.qml", kind: "none" },
                { tag: "empty", url: "", kind: "none" }
            ]
        }

        function test_targetKind(data) {
            compare(menu.targetKind(data.url), data.kind)
        }

        function test_webTargetGoesToTheBrowser() {
            mouseClick(menu, 100, rowY(1))
            compare(browser.urls, ["https://www.velmora.com/products/korvo/help"])
            compare(menu.currentIndex, -1)
            compare(loaders(), [])
        }

        function test_pageExpandsAndCollapses() {
            mouseClick(menu, 100, rowY(0))
            compare(menu.currentIndex, 0)
            compare(loaders(), ["qrc:/qml/MenuAbout.qml"])
            compare(browser.urls, [])
            wait(150)
            mouseClick(menu, 100, rowY(0))
            compare(menu.currentIndex, -1)
            compare(loaders(), [])
        }

        function test_otherTargetsDoNothing() {
            mouseClick(menu, 100, rowY(2))
            compare(menu.currentIndex, -1)
            compare(browser.urls, [])
            compare(loaders(), [])
        }

        function test_logoOpensTheWebSite() {
            mouseClick(menu, desktopStyle.margin * 2, menu.height - desktopStyle.margin * 2)
            compare(browser.urls, [controller.settings.websiteUrl])
            verify(controller.settings.websiteUrl.indexOf("https://") === 0)
        }

        function test_swipeLeftBelowTheListCloses() {
            closeSpy.clear()
            mousePress(menu, 300, 400)
            mouseMove(menu, 280, 400, -1, Qt.LeftButton)
            mouseMove(menu, 240, 400, -1, Qt.LeftButton)
            mouseRelease(menu, 240, 400)
            compare(closeSpy.count, 1)
        }
    }
}
