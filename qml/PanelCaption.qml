import QtQuick 2.7

// The caption under a panel control, in capitals in the title font.
Text {
    horizontalAlignment: Text.AlignHCenter
    color: controller.settings.foregroundColor
    font.family: titleFont.name
    font.pixelSize: window.style.defaultTextFontSize * 0.75
    font.capitalization: Font.AllUppercase
}
