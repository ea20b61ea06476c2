import QtQuick 2.7
import QtQuick.Window 2.2
import QtTest 1.1

// A test case that can wait for a frame of what it set up. The window draws
// only on a change, and a settled one may be drawn already, so waiting for
// the next frame alone could wait out the whole timeout.
TestCase {
    function waitForFrame(item) {
        item.Window.window.update()
        return waitForRendering(item)
    }
}
