import QtQuick 2.7

Rectangle {
    color: "black"
}
