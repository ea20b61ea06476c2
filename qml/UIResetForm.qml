import QtQuick 2.7

// Asks the service to mail a password-reset link.
UIDialog {
    id: root

    readonly property var userManager: controller.userManager
    property bool done: false
    property string error: ""

    text: "Recover account password"

    Component.onCompleted: controller.grabFocus()
    Component.onDestruction: controller.releaseFocus()

    Timer {
        id: closeTimer
        interval: 3000
        onTriggered: root.destroy()
    }

    Timer {
        id: errorTimer
        interval: 3000
        onTriggered: {
            root.error = ""
            email.label.text = "email"
        }
    }

    Connections {
        target: root.userManager
        function onPasswordResetSucceeded() {
            root.done = true
            closeTimer.start()
        }
        function onPasswordResetFailed(error) {
            root.error = error
            errorTimer.restart()
        }
    }

    UITextInput {
        id: email
        objectName: "email"
        width: parent.width
        visible: !root.done && root.error === ""
        label.text: "email"
        inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
        onTextChanged: {
            var lower = value.text.toLowerCase()
            if (lower !== value.text)
                value.text = lower
        }
    }

    Text {
        objectName: "feedback"
        width: parent.width
        visible: root.done || root.error !== ""
        text: root.done ? "check your email for instructions" : root.error
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        color: controller.settings.highlightColor
        font.family: mainFont.name
        font.pixelSize: window.style.defaultTextFontSize * 1.2
    }

    Row {
        width: parent.width
        spacing: window.style.margin
        visible: !root.done

        readonly property real buttonWidth: (width - spacing) / 2

        UITextButton {
            objectName: "cancelButton"
            width: parent.buttonWidth
            label.text: "Cancel"
            border.width: 1
            border.color: Qt.darker(controller.settings.foregroundColor, 2)
            onClicked: root.destroy()
        }

        UITextButton {
            objectName: "resetButton"
            width: parent.buttonWidth
            label.text: "Reset"
            textColor: controller.settings.highlightColor
            border.width: 1
            border.color: controller.settings.highlightColor
            onClicked: root.userManager.passwordReset(email.value.text)
        }
    }
}
