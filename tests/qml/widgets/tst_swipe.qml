import QtQuick 2.7
import QtTest 1.1
import "qrc:/qml"

Item {
    id: window
    width: 400
    height: 400

    UISwipeArea {
        id: area
        property var swipes: []
        property var moves: []
        anchors.fill: parent
        onSwipe: swipes.push(direction)
        onMove: moves.push([x, y])
    }

    TestCase {
        name: "SwipeArea"
        when: windowShown

        // Each path is the pointer's way from the press at (200, 200).
        function test_swipe_data() {
            return [
                { tag: "10 px is no swipe", path: [[5, 0], [10, 0]], swipes: [] },
                { tag: "16 px is still none", path: [[-8, 0], [-16, 0]], swipes: [] },
                { tag: "40 px left", path: [[-20, 0], [-40, 0]], swipes: ["left"] },
                { tag: "40 px right", path: [[20, 0], [40, 0]], swipes: ["right"] },
                { tag: "up", path: [[0, -20], [0, -40]], swipes: ["up"] },
                { tag: "mostly down", path: [[3, 20], [10, 30]], swipes: ["down"] },
                { tag: "the first axis holds", path: [[-20, 0], [-20, 60]], swipes: ["left"] }
            ]
        }

        function test_swipe(data) {
            area.swipes = []
            area.moves = []
            mousePress(area, 200, 200)
            for (var i = 0; i < data.path.length; ++i)
                mouseMove(area, 200 + data.path[i][0], 200 + data.path[i][1], -1, Qt.LeftButton)
            var end = data.path[data.path.length - 1]
            mouseRelease(area, 200 + end[0], 200 + end[1])
            compare(area.swipes, data.swipes)
            for (var j = 0; j < area.moves.length; ++j)
                verify(area.moves[j][0] === 0 || area.moves[j][1] === 0)
            if (data.swipes.length === 0)
                compare(area.moves.length, 0)
        }
    }
}
