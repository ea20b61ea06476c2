import QtQuick 2.7
import "qrc:/js/ComponentFactory.js" as Factory

// Creates an account. The service's complaints replace the captions of the
// fields they are about for a few seconds.
UIDialog {
    id: root

    readonly property var userManager: controller.userManager
    property bool busy: false
    property bool blocked: false

    readonly property color captionColor: Qt.darker(controller.settings.foregroundColor, 1.4)
    readonly property color errorColor: controller.settings.highlightColor

    function setCaption(field, caption, failed) {
        field.label.text = caption
        field.label.color = failed ? errorColor : captionColor
    }

    function restoreCaptions() {
        setCaption(email, "email", false)
        setCaption(password, "password", false)
        setCaption(confirm, "password confirm", false)
        blocked = false
    }

    function showError(error) {
        if (error === "Account already exists for this username.")
            setCaption(email, "this email is already taken", true)
        else if (error === "please enter your email" || error === "please enter a valid email")
            setCaption(email, error, true)
        else if (error === "please enter your password")
            setCaption(password, error, true)
        else if (error === "please confirm your password")
            setCaption(confirm, error, true)
        else if (error === "passwords don't match") {
            setCaption(password, error, true)
            setCaption(confirm, error, true)
        } else {
            // Anything else (no service, a network failure) is said in the form.
            errorLine.text = error
        }
        blocked = true
        restoreTimer.restart()
    }

    function submit() {
        if (busy || blocked)
            return
        busy = true
        errorLine.text = ""
        userManager.signup(name.value.text, email.value.text, password.value.text, confirm.value.text)
    }

    text: "Create profile account"

    Component.onCompleted: {
        controller.grabFocus()
        restoreCaptions()
    }
    Component.onDestruction: controller.releaseFocus()

    Timer {
        id: restoreTimer
        interval: 3000
        onTriggered: root.restoreCaptions()
    }

    Connections {
        target: root.userManager
        function onSignupSucceeded() {
            root.busy = false
            var message = Factory.create(window, "UIDialogMessage.qml")
            if (!message) {
                root.destroy()
                return
            }
            message.text = "A confirmation email has been sent to " + email.value.text
            message.yesClicked.connect(function() { root.destroy() })
        }
        function onSignupFailed(error) {
            root.busy = false
            root.showError(error)
        }
    }

    UITextInput {
        id: name
        objectName: "name"
        width: parent.width
        label.text: "name"
    }

    UITextInput {
        id: email
        objectName: "email"
        width: parent.width
        inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
        onTextChanged: {
            var lower = value.text.toLowerCase()
            if (lower !== value.text)
                value.text = lower
        }
    }

    UITextInput {
        id: password
        objectName: "password"
        width: parent.width
        echoMode: TextInput.Password
        inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
    }

    UITextInput {
        id: confirm
        objectName: "confirm"
        width: parent.width
        echoMode: TextInput.Password
        inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
        value.onAccepted: root.submit()
    }

    Text {
        id: errorLine
        objectName: "error"
        width: parent.width
        visible: text !== ""
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        color: root.errorColor
        font.family: mainFont.name
        font.pixelSize: window.style.defaultTextFontSize
    }

    Row {
        width: parent.width
        spacing: window.style.margin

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
            objectName: "signupButton"
            width: parent.buttonWidth
            enabled: !root.blocked
            label.text: root.busy ? "" : "Signup"
            textColor: controller.settings.highlightColor
            border.width: 1
            border.color: controller.settings.highlightColor
            onClicked: root.submit()

            UISpinner {
                objectName: "signupSpinner"
                anchors.centerIn: parent
                color: controller.settings.highlightColor
                running: root.busy
            }
        }
    }
}
