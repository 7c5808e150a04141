import QtQuick 2.15
import QtQuick.Layouts 1.15
import QtQuick.Window 2.15
import Halvex.DetectionPlot 1.0

ColumnLayout {
    id: root
    spacing: 2

    property string title
    property alias barWidth: plot.barWidth
    readonly property alias barCount: plot.barCount
    readonly property alias framePerBar: plot.framePerBar

    DetectionPlotDetailsRow {
        leftText: root.title
        rightText: "Frame number: " + application.sequenceNumber
        Layout.fillWidth: true
    }

    Rectangle {
        color: mainWindow.noDetectionColor
        implicitHeight: 100
        Layout.minimumHeight: 100
        Layout.fillWidth: true

        DetectionPlot {
            id: plot
            objectName: "detectionPlot"
            anchors.fill: parent
            anchors.margins: 1
            scale: Screen.devicePixelRatio
        }

        // The frame on top: bars reaching past the edge do not cover it.
        Rectangle {
            anchors.fill: parent
            color: "transparent"
            border.color: "black"
            border.width: 1
        }
    }

    DetectionPlotDetailsRow {
        objectName: "historyCaptions"
        leftText: "-" + Math.round(plot.framePerBar * plot.barCount / runInfo.outputFrequency) + " s"
        middleText: "Refresh rate: " + runInfo.outputFrequency / plot.framePerBar + " Hz"
        rightText: "0 s"
        Layout.fillWidth: true
    }
}
