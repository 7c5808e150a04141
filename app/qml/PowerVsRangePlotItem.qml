import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import QtQuick.Window 2.15
import QtCharts 2.1
import Halvex.PowerVsRangePlot 1.0

ColumnLayout {
    id: root

    readonly property alias effectiveRange: plot.effectiveRange

    visible: mainWindow.showPowerVsRangePlot

    Label {
        text: "Power vs Range"
        font.pointSize: mainWindow.buttonDescriptionFontSize
    }

    Rectangle {
        color: "transparent"
        border.color: "black"
        border.width: 1
        implicitHeight: 200
        Layout.minimumHeight: 200
        Layout.fillWidth: true

        ChartView {
            anchors.fill: parent
            anchors.margins: -8
            margins.top: 8
            margins.bottom: 8
            margins.left: 8
            margins.right: 8
            legend.visible: false
            backgroundColor: mainWindow.noDetectionColor
            plotAreaColor: mainWindow.noDetectionColor
            backgroundRoundness: 0
            antialiasing: true

            ValueAxis {
                id: powerAxis
                titleText: "Signal Power [dB]"
                min: 0
                max: 70
                gridVisible: false
                labelsFont.pointSize: mainWindow.plotAxisTicksFontSize
                labelFormat: "%d"
            }

            ValueAxis {
                id: rangeAxis
                titleText: "Range [cm]"
                gridVisible: false
                labelsFont.pointSize: mainWindow.plotAxisTicksFontSize
                labelFormat: "%d"
            }

            AreaSeries {
                id: powerArea
                axisX: rangeAxis
                axisY: powerAxis
            }

            AreaSeries {
                id: smoothMaxArea
                axisX: rangeAxis
                axisY: powerAxis
                visible: smoothMaxBox.checked
            }

            AreaSeries {
                id: distanceArea
                axisX: rangeAxis
                axisY: powerAxis
                visible: distanceBox.checked
            }

            LineSeries {
                id: thresholdsLine
                axisX: rangeAxis
                axisY: powerAxis
                color: mainWindow.halvexColorDeepNavyBlue
                width: Screen.devicePixelRatio
            }

            LineSeries {
                id: distanceLine
                axisX: rangeAxis
                axisY: powerAxis
                color: mainWindow.halvexColorDeepNavyBlue
                width: Screen.devicePixelRatio
                pointLabelsVisible: true
                pointLabelsFormat: "@xPoint"
                pointLabelsFont.pointSize: mainWindow.plotAxisTicksFontSize
                visible: distanceBox.checked
            }

            PowerVsRangePlot {
                id: plot
                objectName: "powerVsRangePlot"
                thresholdsLineSeries: thresholdsLine
                distanceLineSeries: distanceLine
                powerOriginAreaSeries: powerArea
                powerSmoothMaxAreaSeries: smoothMaxArea
                distanceAreaSeries: distanceArea
                rangeAxis: rangeAxis
            }
        }

        Rectangle {
            anchors.top: parent.top
            anchors.right: parent.right
            anchors.topMargin: 5
            anchors.rightMargin: 5
            color: mainWindow.buttonBackgroundColor
            implicitWidth: boxes.implicitWidth + 10
            implicitHeight: boxes.implicitHeight + 10

            ColumnLayout {
                id: boxes
                anchors.centerIn: parent

                StyledCheckBox {
                    id: smoothMaxBox
                    text: "Show SmoothMax"
                }
                StyledCheckBox {
                    id: distanceBox
                    text: "Show distance estimation"
                }
            }
        }
    }
}
