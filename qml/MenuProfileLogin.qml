import QtQuick 2.7
import "qrc:/js/ComponentFactory.js" as Factory

// Signing in, with the ways to a new account and to a forgotten password.
Item {
    id: root

    objectName: "profileLogin"

    readonly property var userManager: controller.userManager
    property bool busy: false
    // Said before anyone tries: without a usable account service no
    // sign-in can work. Read when the page opens.
    property string serviceNote: userManager.serviceUnavailableReason()

    function submit() {
        if (busy)
            return
        busy = true
        errorLine.text = ""
        userManager.signin(email.value.text, password.value.text)
    }

    Connections {
        target: root.userManager
        function onLoginSucceeded() { root.busy = false }
        function onLoginFailed(error) {
            root.busy = false
            root.serviceNote = root.userManager.serviceUnavailableReason()
            // The note above says it already.
            errorLine.text = error === root.serviceNote ? "" : error
        }
    }

    Column {
        id: column
        anchors.centerIn: parent
        width: Math.min(parent.width - 4 * window.style.margin, window.style.defaultWidth * 8)
        spacing: 1.5 * window.style.margin

        Text {
            objectName: "serviceNote"
            width: parent.width
            visible: text !== ""
            text: root.serviceNote
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            color: controller.settings.highlightColor
            font.family: mainFont.name
            font.pixelSize: window.style.defaultTextFontSize
        }

        UITextInput {
            id: email
            objectName: "email"
            width: parent.width
            label.text: root.userManager.isDevelopment ? "email (development)" : "email"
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
            label.text: "password"
            echoMode: TextInput.Password
            inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
            value.onAccepted: root.submit()
        }

        Text {
            id: errorLine
            objectName: "error"
            width: parent.width
            height: Math.max(implicitHeight, window.style.defaultTextFontSize * 1.5)
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            color: controller.settings.highlightColor
            font.family: mainFont.name
            font.pixelSize: window.style.defaultTextFontSize
        }

        Row {
            width: parent.width
            spacing: window.style.margin

            readonly property real buttonWidth: (width - 2 * spacing) / 3

            UITextButton {
                objectName: "recoverButton"
                width: parent.buttonWidth
                label.text: "Recover"
                border.width: 1
                border.color: Qt.darker(controller.settings.foregroundColor, 2)
                onClicked: Factory.create(window, "UIResetForm.qml")
            }

            UITextButton {
                objectName: "signupButton"
                width: parent.buttonWidth
                label.text: "Signup"
                border.width: 1
                border.color: Qt.darker(controller.settings.foregroundColor, 2)
                onClicked: {
                    errorLine.text = ""
                    Factory.create(window, "UISignupForm.qml")
                }
            }

            UITextButton {
                id: loginButton
                objectName: "loginButton"
                width: parent.buttonWidth
                label.text: root.busy ? "" : "Login"
                textColor: controller.settings.highlightColor
                border.width: 1
                border.color: controller.settings.highlightColor
                onClicked: root.submit()

                UISpinner {
                    objectName: "loginSpinner"
                    anchors.centerIn: parent
                    color: controller.settings.highlightColor
                    running: root.busy
                }
            }
        }
    }
}
