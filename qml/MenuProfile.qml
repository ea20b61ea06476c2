import QtQuick 2.7
import QtQuick.Controls 2.0

// The Profile page: the sign-in view without a user, the account details
// with one; the view is rebuilt whenever the user changes.
StackView {
    id: root

    readonly property var userManager: controller.userManager

    function showCurrent() {
        replace(null, userManager.user ? detail : login, {}, StackView.Immediate)
    }

    clip: true
    Component.onCompleted: showCurrent()

    Connections {
        target: root.userManager
        function onUserChanged() { root.showCurrent() }
    }

    Component {
        id: login
        MenuProfileLogin {}
    }

    Component {
        id: detail
        MenuProfileDetail {}
    }
}
