import QtQuick 2.7

// Sizes of the desktop layout; every screen measures in these units.
Item {
    visible: false
    property bool isPhone: false
    property bool isTablet: false
    property bool isDesktop: true
    property bool isUltraWide: false
    property int margin: 12
    property int defaultTextFontSize: 12
    property int defaultWidth: 48
}
