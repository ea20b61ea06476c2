import QtQuick 2.7

// The main view: the navigation bar, the slide-in menu and the instrument's
// front panel.
UIContainer {
    id: root

    navigation: Component {
        UINavigation {
            allowDrag: false
            showDragIcon: false
            model: []
            onToggle: root.toggleMenu()
            onOpen: root.openMenu(0)
            onClose: root.closeMenu()

            UIImageButton {
                width: window.style.defaultWidth
                height: window.style.defaultWidth
                imageSource: "qrc:/icons/view.png"
                enableDoubleClick: false
                onClicked: controller.settings.selectedPlaygroundMode = controller.settings.selectedPlaygroundMode + 1
            }
        }
    }

    menu: Component {
        UIMenu {
            model: ListModel {
                ListElement { name: "About"; icon: "qrc:/icons/about.png"; url: "MenuAbout.qml" }
            }
            onClose: root.closeMenu()
        }
    }

    onMenuOpen: controller.grabFocus()
    onMenuClose: controller.releaseFocus()

    content: Panel {
        id: panel
        anchors.fill: parent
    }
}
