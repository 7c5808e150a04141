import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

ColumnLayout {
    id: root
    spacing: 2

    property alias value: slider.value
    property bool timeoutState: false

    // Without a timeout there is nothing to count down: say what the label does instead.
    function updateText() {
        countdown.text = slider.value === 0
                ? "Off: the label follows each frame"
                : "Time left: " + application.timeoutString()
                  + " (timeout: " + application.formatTimeoutString(slider.value) + ")"
    }

    Component.onCompleted: updateText()

    Connections {
        target: application
        function onUpdatePresenceState(state, timeoutState) {
            root.timeoutState = timeoutState
        }
    }

    Timer {
        interval: 250
        repeat: true
        running: true
        onTriggered: root.updateText()
    }

    Label {
        text: "Keep presence timeout"
        font.pointSize: mainWindow.buttonDescriptionFontSize
    }

    Rectangle {
        objectName: "timeoutBox"
        color: root.timeoutState ? mainWindow.detectionColor : mainWindow.buttonBackgroundColor
        implicitHeight: content.implicitHeight + 12
        Layout.fillWidth: true

        ColumnLayout {
            id: content
            anchors.fill: parent
            anchors.margins: 6
            spacing: 0

            Label {
                id: countdown
                objectName: "countdown"
                font.pointSize: mainWindow.buttonTitleFontSize
                horizontalAlignment: Text.AlignHCenter
                elide: Text.ElideRight
                Layout.fillWidth: true
            }

            Slider {
                id: slider
                from: 0
                to: runInfo.timeoutEnd
                stepSize: runInfo.timeoutIncriment
                snapMode: Slider.SnapAlways
                leftPadding: 30
                rightPadding: 30
                value: runInfo.timeout
                Layout.fillWidth: true
                onMoved: runInfo.timeout = value

                background: Rectangle {
                    x: slider.leftPadding
                    y: slider.topPadding + slider.availableHeight / 2 - height / 2
                    width: slider.availableWidth
                    height: 4
                    radius: 2
                    color: mainWindow.textColor

                    Rectangle {
                        width: slider.visualPosition * parent.width
                        height: parent.height
                        radius: 2
                        color: mainWindow.highlightColor
                    }
                }

                handle: Rectangle {
                    x: slider.leftPadding + slider.visualPosition * (slider.availableWidth - width)
                    y: slider.topPadding + slider.availableHeight / 2 - height / 2
                    width: 26
                    height: 26
                    radius: 13
                    color: slider.pressed ? mainWindow.dropDownBackgroundColor : mainWindow.highlightColor
                    border.color: mainWindow.textColor
                }
            }
        }
    }
}
