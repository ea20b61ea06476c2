import QtQuick 2.7
import QtTest 1.1
import ".."
import Velmora 1.0
import "qrc:/qml"
import "qrc:/styles"

Item {
    id: window
    width: 1024
    height: 768

    property alias style: desktopStyle
    DesktopStyle { id: desktopStyle }
    FontLoader { id: mainFont; source: "qrc:/fonts/OpenSans-Regular.ttf" }
    FontLoader { id: titleFont; source: "qrc:/fonts/gobold.ttf" }

    MenuProfile {
        id: profile
        anchors.fill: parent
    }

    // As the menu loads it: the width given, the height its own.
    Component {
        id: menuPage
        MenuProfile { width: 300 }
    }

    KorvoTestCase {
        name: "Profile"
        when: windowShown

        readonly property var users: controller.userManager
        property int accountCount: 0

        function topDialog() {
            var children = window.children
            for (var i = children.length - 1; i >= 0; --i)
                if (children[i].z === 1000 && children[i].visible)
                    return children[i]
            return null
        }

        function closeDialogs() {
            var children = window.children
            for (var i = children.length - 1; i >= 0; --i)
                if (children[i].z === 1000)
                    children[i].destroy()
            wait(0)
        }

        function page() {
            return profile.currentItem
        }

        // The page is a new item each time the user changes.
        function showsPage(name) {
            tryVerify(function() { return page() && page().objectName === name }, 10000)
        }

        function newAccount() {
            var email = "singer" + (++accountCount) + "@example.com"
            accounts.addAccount(email, "long-password", 10, 0)
            return email
        }

        function signIn() {
            var email = newAccount()
            users.signin(email, "long-password")
            tryVerify(function() { return users.user !== null }, 10000)
            showsPage("profileDetail")
            return email
        }

        function type(input, text) {
            input.value.forceActiveFocus()
            input.value.text = text
            input.value.editingFinished()
        }

        function cleanup() {
            closeDialogs()
            accounts.clearForcedReplies()
            accounts.pointServiceBack()
            if (users.user) {
                users.logout()
                tryVerify(function() { return users.user === null })
            }
        }

        function test_signInSwitchesToTheDetails() {
            compare(page().objectName, "profileLogin")
            var email = newAccount()
            var emailInput = findChild(page(), "email")
            emailInput.value.text = email.toUpperCase()
            compare(emailInput.value.text, email)
            var password = findChild(page(), "password")
            compare(password.echoMode, TextInput.Password)
            password.value.text = "long-password"
            mouseClick(findChild(page(), "loginButton"))
            compare(findChild(page(), "loginButton").label.text, "")
            showsPage("profileDetail")
            compare(findChild(page(), "emailValue").text, email)
            compare(findChild(page(), "emailValue").textFormat, Text.PlainText)

            // Below the fold at this size.
            findChild(page(), "logoutButton").clicked()
            showsPage("profileLogin")
        }

        // Without a usable account service the page says so as it opens,
        // in the menu of a narrow and of a wide window, in the words a
        // sign-in would fail with, and the failure does not repeat it.
        function test_pageSaysWhenNoServiceIsConfigured_data() {
            var services = [{ tag: "none", url: "", note: "No account service is configured" },
                            { tag: "plain http", url: "http://accounts.example.com",
                              note: "The account service must be reached over https" },
                            { tag: "the double", url: null, note: "" }]
            var rows = []
            for (var w = 0; w < 2; ++w)
                for (var s = 0; s < services.length; ++s)
                    rows.push({ tag: [800, 1280][w] + " " + services[s].tag, width: [800, 1280][w],
                                url: services[s].url, note: services[s].note })
            return rows
        }

        function test_pageSaysWhenNoServiceIsConfigured(data) {
            if (data.url !== null)
                accounts.pointServiceAt(data.url)
            // The menu is a third of the window wide.
            var menu = createTemporaryObject(menuPage, window, { width: data.width / 3 })
            var login = menu.currentItem
            compare(login.objectName, "profileLogin")
            waitForFrame(login)
            var note = findChild(login, "serviceNote")
            compare(note.visible, data.note !== "")
            if (data.note !== "") {
                compare(note.text, data.note)
                compare(note.textFormat, Text.PlainText)
                var at = note.mapToItem(menu, 0, 0)
                verify(at.x >= 0 && at.x + note.width <= menu.width, "from " + at.x + " to " + (at.x + note.width))
                verify(at.y >= 0 && note.contentHeight <= note.height + 0.5)
                verify(note.contentWidth <= note.width + 0.5)

                findChild(login, "email").value.text = newAccount()
                findChild(login, "password").value.text = "long-password"
                mouseClick(findChild(login, "loginButton"))
                tryCompare(findChild(login, "loginButton").label, "text", "Login", 10000)
                compare(findChild(login, "error").text, "")
                compare(note.text, data.note)
            }
        }

        function test_signInFailureShowsTheMessage() {
            var login = page()
            findChild(login, "email").value.text = newAccount()
            findChild(login, "password").value.text = "wrong-password"
            mouseClick(findChild(login, "loginButton"))
            var error = findChild(login, "error")
            tryVerify(function() { return error.text !== "" }, 10000)
            compare(findChild(login, "loginButton").label.text, "Login")
            compare(error.textFormat, Text.PlainText)
            compare(page(), login)
        }

        function test_signupCaptions_data() {
            return [
                { tag: "mismatch", password: "long-password", confirm: "other-password",
                  email: "", passwordCaption: "passwords don't match", confirmCaption: "passwords don't match" },
                { tag: "taken", password: "long-password", confirm: "long-password", existing: true,
                  email: "this email is already taken", passwordCaption: "", confirmCaption: "" },
                { tag: "no confirmation", password: "long-password", confirm: "",
                  email: "", passwordCaption: "", confirmCaption: "please confirm your password" },
            ]
        }

        function test_signupCaptions(data) {
            mouseClick(findChild(page(), "signupButton"))
            var form = topDialog()
            waitForFrame(form)
            compare(form.text, "Create profile account")
            var email = findChild(form, "email")
            var password = findChild(form, "password")
            var confirm = findChild(form, "confirm")
            compare(password.echoMode, TextInput.Password)
            compare(confirm.echoMode, TextInput.Password)
            findChild(form, "name").value.text = "Singer"
            email.value.text = data.existing ? newAccount() : "fresh" + (++accountCount) + "@example.com"
            password.value.text = data.password
            confirm.value.text = data.confirm
            var signup = findChild(form, "signupButton")
            mouseClick(signup)

            tryVerify(function() { return !signup.enabled }, 10000)
            compare(email.label.text, data.email || "email")
            compare(password.label.text, data.passwordCaption || "password")
            compare(confirm.label.text, data.confirmCaption || "password confirm")
            if (data.email)
                compare(email.label.color, controller.settings.highlightColor)

            tryVerify(function() { return signup.enabled }, 5000)
            compare(email.label.text, "email")
            compare(password.label.text, "password")
            compare(confirm.label.text, "password confirm")
        }

        // A failure the form has no caption for is still said, as plain text.
        function test_signupSaysAnyOtherError() {
            mouseClick(findChild(page(), "signupButton"))
            var form = topDialog()
            waitForFrame(form)
            var error = findChild(form, "error")
            verify(!error.visible)
            var message = "The account service could not be reached <b>here</b>"
            users.signupFailed(message)
            compare(error.text, message)
            verify(error.visible)
            compare(error.textFormat, Text.PlainText)
            compare(findChild(form, "email").label.text, "email")
            // A known complaint goes to its field's caption instead.
            error.text = ""
            users.signupFailed("please enter your password")
            verify(!error.visible)
            compare(findChild(form, "password").label.text, "please enter your password")
        }

        function test_signupSuccessConfirmsTheEmail() {
            mouseClick(findChild(page(), "signupButton"))
            var form = topDialog()
            waitForFrame(form)
            var email = "new" + (++accountCount) + "@example.com"
            findChild(form, "name").value.text = "New Singer"
            findChild(form, "email").value.text = email
            findChild(form, "password").value.text = "long-password"
            findChild(form, "confirm").value.text = "long-password"
            mouseClick(findChild(form, "signupButton"))
            tryVerify(function() { return topDialog() !== form }, 10000)
            var message = topDialog()
            compare(message.text, "A confirmation email has been sent to " + email)
            message.yesClicked()
            message.destroy()
            tryVerify(function() { return topDialog() === null })
        }

        function test_resetSucceedsThenCloses() {
            mouseClick(findChild(page(), "recoverButton"))
            var form = topDialog()
            waitForFrame(form)
            compare(form.text, "Recover account password")
            findChild(form, "email").value.text = newAccount()
            mouseClick(findChild(form, "resetButton"))
            var feedback = findChild(form, "feedback")
            tryCompare(feedback, "text", "check your email for instructions", 10000)
            verify(feedback.visible)
            verify(!findChild(form, "email").visible)
            verify(!findChild(form, "resetButton").visible)
            tryVerify(function() { return topDialog() === null }, 5000)
        }

        function test_resetFailureShowsTheMessageForAWhile() {
            mouseClick(findChild(page(), "recoverButton"))
            var form = topDialog()
            waitForFrame(form)
            var email = findChild(form, "email")
            email.value.text = "not an address"
            mouseClick(findChild(form, "resetButton"))
            var feedback = findChild(form, "feedback")
            tryVerify(function() { return feedback.visible }, 10000)
            verify(!email.visible)
            compare(feedback.text, "Please enter a valid email.")
            compare(feedback.textFormat, Text.PlainText)
            tryVerify(function() { return email.visible }, 5000)
            compare(email.label.text, "email")
        }

        function test_pageInTheMenuHasRoomAboveTheLogo() {
            var logo = 4 * window.style.margin // the menu's logo at its foot
            var page = createTemporaryObject(menuPage, window)
            verify(page.height >= window.height / 2, "height " + page.height)
            var view = page.currentItem
            compare(view.objectName, "profileLogin")
            verify(view.height > 0)
            verify(view.mapToItem(page, 0, view.height).y <= page.height - logo)
        }

        function test_editingAFieldUploadsTheWholeMeta() {
            signIn()
            var before = users.user.meta
            verify(Object.keys(before).length > 0)
            accounts.clearRequests()

            type(findChild(page(), "websiteUrl"), "https://example.com/band")
            tryVerify(function() { return accounts.profileUpdates().length > 0 }, 10000)
            var updates = accounts.profileUpdates()
            compare(updates.length, 1)
            var sent = updates[0].meta
            compare(sent.websiteUrl, "https://example.com/band")
            for (var key in before)
                compare(sent[key], before[key], key)
        }

        function test_comboStoresTextOrEmpty() {
            signIn()
            var genre = findChild(page(), "genre")
            var combo = findChild(genre, "combo")
            compare(combo.currentIndex, 0)
            combo.currentIndex = 2
            combo.activated(2)
            compare(users.user.meta.genre, "Breaks")
            combo.currentIndex = 0
            combo.activated(0)
            compare(users.user.meta.genre, "")
        }

        function test_dashboardOpensInTheBrowser() {
            signIn()
            findChild(page(), "dashboardButton").clicked()
            verify(users.dashboardUrl !== "")
            compare(accounts.openedUrls[accounts.openedUrls.length - 1], users.dashboardUrl)
        }
    }
}
