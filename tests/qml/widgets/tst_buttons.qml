import QtQuick 2.7
import QtTest 1.1
import "qrc:/qml"
import "qrc:/styles"

Item {
    id: window
    width: 400
    height: 300

    property alias style: desktopStyle
    DesktopStyle { id: desktopStyle }
    FontLoader { id: mainFont; source: "qrc:/fonts/OpenSans-Regular.ttf" }

    UITextButton {
        id: textButton
        property var seen: []
        width: 100
        height: 40
        checkable: true
        label.text: "Toggle"
        onClicked: seen.push(checked)
    }

    UITextButton {
        id: mouseButton
        property int clicks: 0
        y: 50
        width: 100
        height: 40
        multitouch: false
        onClicked: ++clicks
    }

    UIImageButton {
        id: imageButton
        y: 100
        width: 48
        height: 48
        imageSource: "qrc:/icons/play.png"
    }

    UICheckbox {
        id: checkbox
        property var seen: []
        y: 160
        label.text: "Enabled"
        onClicked: seen.push(checked)
    }

    SignalSpy { id: clickedSpy; target: imageButton; signalName: "clicked" }
    SignalSpy { id: doubleSpy; target: imageButton; signalName: "doubleClicked" }
    SignalSpy { id: releasedSpy; target: imageButton; signalName: "released" }

    TestCase {
        name: "Buttons"
        when: windowShown

        function test_checkableTextButtonTogglesBeforeClicked_data() {
            return [{ tag: "touch area", button: textButton }, { tag: "mouse area", button: mouseButton }]
        }

        function test_checkableTextButtonTogglesBeforeClicked(data) {
            var button = data.button
            button.checkable = true
            button.checked = false
            textButton.seen = []
            mouseButton.clicks = 0
            mousePress(button)
            verify(button.pressed)
            mouseRelease(button)
            verify(!button.pressed)
            verify(button.checked)
            if (button === textButton)
                compare(textButton.seen, [true])
            else
                compare(mouseButton.clicks, 1)
            mouseClick(button)
            verify(!button.checked)
        }

        function test_releaseOutsideIsNoClick() {
            mouseButton.checkable = true
            mouseButton.checked = false
            mouseButton.clicks = 0
            mousePress(mouseButton, 10, 10)
            mouseMove(mouseButton, 300, 10, -1, Qt.LeftButton)
            mouseRelease(mouseButton, 300, 10)
            verify(!mouseButton.pressed)
            verify(!mouseButton.checked)
            compare(mouseButton.clicks, 0)
        }

        function test_imageButtonDoubleClick_data() {
            return [
                { tag: "200 ms: double click only", since: 200, enabled: true, clicks: 0, doubles: 1 },
                { tag: "300 ms: a new click", since: 300, enabled: true, clicks: 1, doubles: 0 },
                { tag: "double click off", since: 200, enabled: false, clicks: 1, doubles: 0 }
            ]
        }

        function test_imageButtonDoubleClick(data) {
            imageButton.enableDoubleClick = data.enabled
            imageButton.checkable = true
            imageButton.checked = false
            clickedSpy.clear()
            doubleSpy.clear()
            releasedSpy.clear()
            imageButton.lastPressTime = Date.now() - data.since
            mousePress(imageButton)
            compare(clickedSpy.count, data.clicks)
            compare(doubleSpy.count, data.doubles)
            compare(imageButton.checked, data.clicks === 1)
            compare(releasedSpy.count, 0)
            mouseRelease(imageButton)
            compare(releasedSpy.count, 1)
        }

        function test_checkboxFlipsBeforeClicked() {
            checkbox.checked = false
            checkbox.seen = []
            mouseClick(checkbox)
            mouseClick(checkbox)
            compare(checkbox.seen, [true, false])
        }
    }
}
