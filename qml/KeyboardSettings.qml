import QtQuick 2.7
import Velmora 1.0

// "KEYBOARD SETTINGS": the keyboard's scale and root, where the modulation
// wheel and aftertouch go, and the pitch bend's destinations and range.
// Every control follows the kernel's parameter and writes it back.
Rectangle {
    id: root

    property var engine: controller.kernel ? controller.kernel.keyboard : null
    readonly property var kernel: controller.kernel
    property int currentTab: 0
    // The keyboard announces a new root or scale through scaleChanged only.
    property int rootKey: engine ? engine.rootKey : 0
    property int currentScale: engine ? engine.currentScale : 0
    readonly property var tabs: ["SCALE", "MOD. WHEEL", "AFTERTOUCH", "PITCH BEND"]
    readonly property var captions: ["CUTOFF", "RESONANCE", "LFO 2 RATE", "VBR LFO 1", "OSCS MOD.",
                                     "FILTER MOD.", "TRANSPOSE"]
    readonly property var modWheelIds: [KorvoSynthEngine.ModWheelFilterCutoff,
        KorvoSynthEngine.ModWheelFilterResonance, KorvoSynthEngine.ModWheelLfo2Frequency,
        KorvoSynthEngine.ModWheelVibratoLfo1, KorvoSynthEngine.ModWheelOscModulation,
        KorvoSynthEngine.ModWheelFilterModulation, KorvoSynthEngine.ModWheelPitchModulation]
    readonly property var afterTouchIds: [KorvoSynthEngine.AfterTouchFilterCutoff,
        KorvoSynthEngine.AfterTouchFilterResonance, KorvoSynthEngine.AfterTouchLfo2Frequency,
        KorvoSynthEngine.AfterTouchVibratoLfo1, KorvoSynthEngine.AfterTouchOscModulation,
        KorvoSynthEngine.AfterTouchFilterModulation, KorvoSynthEngine.AfterTouchPitchModulation]
    readonly property var rangeLabels: ["0", "2", "3", "5", "7", "12", "24"]
    readonly property real controlHeight: height - tabBar.height - 2 * window.style.margin

    // The bend range's label: the engine picks the range as a single
    // precision product, so a value of 5/6 plays (and shows) 12, not 7.
    function rangeLabel(value) {
        var index = Math.floor(Math.fround(6 * Math.fround(value)))
        return rangeLabels[Math.max(0, Math.min(6, index))]
    }

    function chooseRoot(index) {
        engine.rootKey = index
        kernel.setParameter(KorvoSynthEngine.KeyboardRootKey, index / 12)
    }

    function chooseScale(index) {
        engine.currentScale = index
        kernel.setParameter(KorvoSynthEngine.KeyboardScale, index / 22)
    }

    function toggleScaleKey(index) {
        var custom = engine.toggleKey(index)
        kernel.setParameter(KorvoSynthEngine.KeyboardScale, 1)
        kernel.setParameter(KorvoSynthEngine.KeyboardScaleCustom, custom)
    }

    color: Qt.lighter(controller.settings.backgroundColor, 1.15)

    Connections {
        target: root.engine
        function onScaleChanged() {
            root.rootKey = root.engine.rootKey
            root.currentScale = root.engine.currentScale
        }
    }

    Text {
        anchors.left: parent.left
        anchors.leftMargin: window.style.margin
        anchors.verticalCenter: tabBar.verticalCenter
        text: "KEYBOARD SETTINGS"
        color: controller.settings.highlightColor
        font.family: titleFont.name
        font.pixelSize: window.style.defaultTextFontSize * 1.15
    }

    Row {
        id: tabBar
        anchors.right: parent.right
        anchors.rightMargin: window.style.margin
        anchors.top: parent.top
        anchors.topMargin: window.style.margin / 2
        spacing: 2

        Repeater {
            model: root.tabs
            UITextButton {
                objectName: "tab" + index
                height: window.style.defaultWidth * 0.5
                multitouch: false
                checked: root.currentTab === index
                label.text: modelData
                label.font.pixelSize: window.style.defaultTextFontSize * 0.85
                onClicked: root.currentTab = index
            }
        }
    }

    Rectangle {
        id: line
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: tabBar.bottom
        anchors.topMargin: 2
        anchors.leftMargin: window.style.margin
        anchors.rightMargin: window.style.margin
        height: 1
        color: controller.settings.highlightColor
    }

    Item {
        id: stack
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: line.bottom
        anchors.bottom: parent.bottom
        anchors.margins: window.style.margin

        // SCALE
        Row {
            objectName: "scaleTab"
            visible: root.currentTab === 0
            anchors.verticalCenter: parent.verticalCenter
            spacing: window.style.margin

            Column {
                spacing: window.style.margin / 2
                anchors.verticalCenter: parent.verticalCenter

                UIComboBox {
                    objectName: "rootBox"
                    width: 3 * window.style.defaultWidth
                    model: root.engine ? root.engine.notes : []
                    currentIndex: root.rootKey
                    displayText: "Root " + (root.engine ? root.engine.notes[root.rootKey] : "")
                    textColor: controller.settings.foregroundColor
                    onActivated: root.chooseRoot(index)
                }

                UIComboBox {
                    objectName: "scaleBox"
                    width: 3 * window.style.defaultWidth
                    model: root.engine ? root.engine.scales : []
                    currentIndex: root.currentScale
                    displayText: "Scale " + (root.engine ? root.engine.scales[root.currentScale] : "")
                    textColor: controller.settings.foregroundColor
                    onActivated: root.chooseScale(index)
                }
            }

            Row {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2

                Repeater {
                    model: root.engine ? root.engine.scale : []

                    Rectangle {
                        objectName: "scaleKey" + index
                        width: Math.min(window.style.defaultWidth * 0.8,
                                        (stack.width - 3 * window.style.defaultWidth - window.style.margin) / 12 - 2)
                        height: Math.min(root.controlHeight, window.style.defaultWidth * 1.5)
                        radius: 2
                        color: modelData.active ? controller.settings.highlightColor
                                                : modelData.black ? controller.settings.backgroundColor
                                                                  : Qt.darker(controller.settings.foregroundColor, 1.2)
                        border.width: 1
                        border.color: Qt.darker(controller.settings.foregroundColor, 2.5)

                        Text {
                            anchors.horizontalCenter: parent.horizontalCenter
                            anchors.bottom: parent.bottom
                            anchors.bottomMargin: 4
                            text: modelData.labelWithoutOctave
                            color: modelData.active || !modelData.black ? controller.settings.backgroundColor
                                                                        : controller.settings.foregroundColor
                            font.family: mainFont.name
                            font.pixelSize: window.style.defaultTextFontSize * 0.8
                        }

                        MouseArea {
                            anchors.fill: parent
                            onClicked: root.toggleScaleKey(index)
                        }
                    }
                }
            }
        }

        // MOD. WHEEL and AFTERTOUCH: seven depth sliders each.
        Repeater {
            model: [{ "name": "modWheelTab", "ids": root.modWheelIds, "bipolar": true },
                    { "name": "afterTouchTab", "ids": root.afterTouchIds, "bipolar": false }]

            Row {
                readonly property var page: modelData
                objectName: page.name
                visible: root.currentTab === index + 1
                anchors.horizontalCenter: parent.horizontalCenter
                height: parent.height
                spacing: Math.max(window.style.margin, (stack.width - 7 * window.style.defaultWidth) / 7)

                Repeater {
                    model: 7
                    delegate: depthSlider
                }
            }
        }

        // PITCH BEND
        Row {
            objectName: "pitchBendTab"
            visible: root.currentTab === 3
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2 * window.style.margin

            Column {
                anchors.verticalCenter: parent.verticalCenter
                spacing: window.style.margin / 2

                Text {
                    text: "DESTINATION"
                    color: Qt.darker(controller.settings.foregroundColor, 1.5)
                    font.family: mainFont.name
                    font.pixelSize: window.style.defaultTextFontSize * 0.8
                }

                Repeater {
                    model: [{ "caption": "OSC 1", "id": KorvoSynthEngine.PitchBendDestinationOsc1 },
                            { "caption": "OSC 2", "id": KorvoSynthEngine.PitchBendDestinationOsc2 },
                            { "caption": "FILTER", "id": KorvoSynthEngine.PitchBendDestinationFilter }]

                    Item {
                        id: option
                        objectName: "option" + modelData.id
                        property bool checked: false
                        width: optionRow.width
                        height: optionRow.height

                        function read() { checked = root.kernel.getParameter(modelData.id) > 0 }
                        Component.onCompleted: read()
                        Connections {
                            target: root.kernel
                            function onParameterChanged(parameterId, value) {
                                if (parameterId === modelData.id)
                                    option.checked = value > 0
                            }
                            function onPatchChanged() { option.read() }
                        }

                        Row {
                            id: optionRow
                            spacing: window.style.margin / 2

                            Rectangle {
                                anchors.verticalCenter: parent.verticalCenter
                                width: window.style.margin
                                height: width
                                radius: 2
                                color: controller.settings.highlightColor
                                opacity: option.checked ? 1.0 : 0.5
                            }

                            Text {
                                text: modelData.caption
                                color: controller.settings.foregroundColor
                                font.family: mainFont.name
                                font.pixelSize: window.style.defaultTextFontSize * 0.9
                            }
                        }

                        MouseArea {
                            anchors.fill: parent
                            onPressed: {
                                option.checked = !option.checked
                                root.kernel.setParameter(modelData.id, option.checked ? 1 : 0)
                            }
                        }
                    }
                }
            }

            Column {
                id: rangeKnob
                objectName: "rangeKnob"
                property real value: 0
                property real lastY: 0
                readonly property string valueLabel: root.rangeLabel(value)
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2

                function read() { value = root.kernel.getParameter(KorvoSynthEngine.PitchBendRange) }
                Component.onCompleted: read()
                Connections {
                    target: root.kernel
                    function onParameterChanged(parameterId, value) {
                        if (parameterId === KorvoSynthEngine.PitchBendRange)
                            rangeKnob.value = value
                    }
                    function onPatchChanged() { rangeKnob.read() }
                }

                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "RANGE"
                    color: Qt.darker(controller.settings.foregroundColor, 1.5)
                    font.family: mainFont.name
                    font.pixelSize: window.style.defaultTextFontSize * 0.8
                }

                KnobView {
                    width: Math.min(1.5 * window.style.defaultWidth, root.controlHeight - 2 * window.style.defaultTextFontSize)
                    height: width
                    color: controller.settings.foregroundColor
                    quantized: true
                    steps: 6
                    value: rangeKnob.value

                    MouseArea {
                        anchors.fill: parent
                        onPressed: rangeKnob.lastY = mouse.y
                        onPositionChanged: {
                            var f = 750 - 500 * controller.settings.knobsSensitivity
                            var v = Math.max(0, Math.min(1, rangeKnob.value + (rangeKnob.lastY - mouse.y) / f * 6))
                            rangeKnob.lastY = mouse.y
                            var q = Math.round(v * 6) / 6
                            if (q !== rangeKnob.value)
                                root.kernel.setParameter(KorvoSynthEngine.PitchBendRange, q)
                        }
                    }
                }

                Text {
                    objectName: "rangeLabel"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: rangeKnob.valueLabel
                    color: controller.settings.highlightColor
                    font.family: mainFont.name
                    font.pixelSize: window.style.defaultTextFontSize
                }
            }
        }
    }

    // A vertical depth slider of one of the two routing pages; the page's
    // `ids` and `bipolar` come from the row it sits in.
    Component {
        id: depthSlider

        Column {
            id: slider
            readonly property var page: parent ? parent.page : null
            readonly property int parameterId: page ? page.ids[index] : -1
            // Vibrato depth has no negative side.
            readonly property bool bipolar: page ? page.bipolar && index !== 3 : false
            readonly property real resetValue: index === 3 ? 0 : 0.5
            property real value: 0
            property double lastPress: 0
            objectName: "slider" + parameterId
            width: window.style.defaultWidth
            spacing: 2

            function read() {
                if (parameterId >= 0)
                    value = root.kernel.getParameter(parameterId)
            }
            function send(v) {
                value = v
                root.kernel.setParameter(parameterId, v)
            }
            onParameterIdChanged: read()
            Connections {
                target: root.kernel
                function onParameterChanged(parameterId, value) {
                    if (parameterId === slider.parameterId)
                        slider.value = value
                }
                function onPatchChanged() { slider.read() }
            }

            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: track.pressed ? (slider.bipolar ? 2 * slider.value - 1 : slider.value).toFixed(3)
                                    : root.captions[index]
                color: track.pressed ? controller.settings.highlightColor
                                     : Qt.darker(controller.settings.foregroundColor, 1.5)
                font.family: mainFont.name
                font.pixelSize: window.style.defaultTextFontSize * 0.75
            }

            Rectangle {
                anchors.horizontalCenter: parent.horizontalCenter
                width: window.style.margin
                height: Math.max(window.style.defaultWidth, root.controlHeight - window.style.defaultTextFontSize - 4)
                radius: 2
                color: Qt.darker(controller.settings.backgroundColor, 1.3)
                border.width: 1
                border.color: Qt.darker(controller.settings.foregroundColor, 3)

                Rectangle {
                    x: -window.style.margin / 4
                    width: parent.width * 1.5
                    height: 1
                    y: parent.height / 2
                    color: Qt.darker(controller.settings.foregroundColor, 2)
                }

                Rectangle {
                    x: -window.style.margin / 4
                    width: parent.width * 1.5
                    height: Math.max(4, window.style.margin / 2)
                    y: 1 + (1 - slider.value) * (parent.height - 2) - height / 2
                    radius: 2
                    color: track.pressed ? controller.settings.highlightColor : controller.settings.foregroundColor
                }

                MouseArea {
                    id: track
                    anchors.fill: parent
                    anchors.margins: -window.style.margin / 2
                    function follow(y) {
                        var v = ((1 - (y - window.style.margin / 2) / parent.height) - 0.05) / 0.9
                        slider.send(Math.max(0, Math.min(1, v)))
                    }
                    onPressed: {
                        var now = Date.now()
                        if (now - slider.lastPress < 250) {
                            slider.send(slider.resetValue)
                            slider.lastPress = 0
                            return
                        }
                        slider.lastPress = now
                        follow(mouse.y)
                    }
                    onPositionChanged: follow(mouse.y)
                }
            }
        }
    }
}
