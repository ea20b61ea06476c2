import QtQuick 2.7
import QtQuick.Controls 2.0

// The Profile page: the sign-in view without a user, the account details
// with one; the view is rebuilt whenever the user changes.
Item {
    id: root

    readonly property var userManager: controller.userManager
    readonly property alias currentItem: stack.currentItem

    function showCurrent() {
        stack.replace(null, userManager.user ? detail : login, {}, StackView.Immediate)
    }

    // Below its row of the menu down to the window's foot.
    height: window.height - window.style.defaultWidth + 1
    Component.onCompleted: showCurrent()

    Connections {
        target: root.userManager
        function onUserChanged() { root.showCurrent() }
    }

    StackView {
        id: stack
        anchors.fill: parent
        // The views end above the menu's logo.
        anchors.bottomMargin: 5 * window.style.margin
        clip: true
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
