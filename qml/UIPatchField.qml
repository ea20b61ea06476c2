import QtQuick 2.7

// The PATCH field of the display bar: checking it opens the patch browser.
UIDisplayField {
    checkable: true
    label.text: "PATCH"
}
