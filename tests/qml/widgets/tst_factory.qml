import QtQuick 2.7
import QtTest 1.1
import ".."
import "qrc:/qml"
import "qrc:/styles"
import "qrc:/js/ComponentFactory.js" as Factory

Item {
    id: window
    width: 800
    height: 600

    property alias style: desktopStyle
    DesktopStyle { id: desktopStyle }
    FontLoader { id: mainFont; source: "qrc:/fonts/OpenSans-Regular.ttf" }

    KorvoTestCase {
        name: "ComponentFactory"
        when: windowShown

        function test_refusals_data() {
            return [
                { tag: "missing document", url: "qrc:/qml/Missing.qml", parent: true },
                { tag: "page from the web", url: "https://www.velmora.com/Page.qml", parent: true },
                { tag: "plain web page", url: "http://www.velmora.com/Page.qml", parent: true },
                { tag: "file on disk", url: "file:///tmp/UIDialog.qml", parent: true },
                { tag: "no parent", url: "qrc:/qml/UIDialogMessage.qml", parent: false }
            ]
        }

        function test_refusals(data) {
            ignoreWarning(new RegExp("^Failed to load component: "))
            var object = Factory.create(data.parent ? window : null, data.url)
            compare(object, null)
        }

        function test_dialogAnswersAndGoes_data() {
            return [
                { tag: "confirm yes", url: "qrc:/qml/UIDialogConfirm.qml", button: "Yes", signal: "yesClicked" },
                { tag: "confirm no", url: "UIDialogConfirm.qml", button: "No", signal: "noClicked" },
                { tag: "message ok", url: "qrc:/qml/UIDialogMessage.qml", button: "OK", signal: "yesClicked" }
            ]
        }

        function test_dialogAnswersAndGoes(data) {
            var dialog = open(data.url)
            compare(dialog.parent, window)
            dialog.text = "Replace the patch?"
            var spy = createTemporaryObject(spyComponent, window, { target: dialog, signalName: data.signal })
            var destroyed = false
            dialog.Component.destruction.connect(function() { destroyed = true })
            var button = findButton(dialog, data.button)
            verify(button)
            mouseClick(button)
            compare(spy.count, 1)
            tryVerify(function() { return destroyed })
        }

        function test_inputDialogNeedsText() {
            var dialog = open("qrc:/qml/UIDialogInput.qml")
            var ok = findButton(dialog, "OK")
            verify(!ok.enabled)
            dialog.input.value.text = "My Patch"
            verify(ok.enabled)
            var spy = createTemporaryObject(spyComponent, window, { target: dialog, signalName: "ok" })
            mouseClick(ok)
            compare(spy.count, 1)
            compare(spy.signalArguments[0][0], "My Patch")
        }

        function test_optionDialogSelects() {
            var dialog = open("qrc:/qml/UIDialogOption.qml")
            dialog.model = ["Local", "Cloud"]
            waitForFrame(dialog)
            var spy = createTemporaryObject(spyComponent, window, { target: dialog, signalName: "selected" })
            mouseClick(findButton(dialog, "Cloud"))
            compare(spy.count, 1)
            compare(spy.signalArguments[0][0], 1)
        }

        function test_dialogSwallowsClicks() {
            var under = createTemporaryObject(underComponent, window)
            var dialog = open("qrc:/qml/UIDialogMessage.qml")
            mouseClick(window, 10, 10)
            compare(under.clicks, 0)
            dialog.destroy()
        }

        // A new dialog, laid out and drawn as the user would first see it.
        function open(url) {
            var dialog = Factory.create(window, url)
            verify(dialog)
            waitForFrame(dialog)
            return dialog
        }

        function findButton(item, text) {
            if (item.label && item.label.text === text && item.clicked !== undefined)
                return item
            for (var i = 0; i < item.children.length; ++i) {
                var found = findButton(item.children[i], text)
                if (found)
                    return found
            }
            return null
        }
    }

    Component {
        id: spyComponent
        SignalSpy {}
    }

    Component {
        id: underComponent
        MouseArea {
            property int clicks: 0
            anchors.fill: parent
            onClicked: ++clicks
        }
    }
}
