import QtQuick 2.7
import QtQuick.Controls 1.4

// A member of a display bar: it reports the width its content needs and
// joins the bar's exclusive group.
Item {
    id: root

    property real paintedWidth: 0
    property ExclusiveGroup exclusiveGroup: null
    property bool checkable: true
    property bool checked: false

    onExclusiveGroupChanged: {
        if (exclusiveGroup)
            exclusiveGroup.bindCheckable(root)
    }
}
