import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import QtQuick.Window 2.15
import QtCharts 2.3
import Halvex.PowerVsRangePlot 1.0

ColumnLayout {
    id: root
    spacing: 2

    readonly property alias effectiveRange: plot.effectiveRange
    readonly property alias hasPowerData: plot.hasPowerData
    // The power axis starts at 70 dB and grows so that no peak of the run is
    // cut flat: ticks every 10 dB, every 20 dB beyond 100 dB, and twice as far
    // apart where the chart is too low for their labels (crowded labels are
    // cut to "...").
    readonly property int basicPowerTickStep: plot.powerPeak > 100 ? 20 : 10
    readonly property real powerTickRoom: 24
    // The plotting area's height as the frame gives it (the chart's own
    // plotArea depends on the axis labels, and so on the ticks).
    readonly property real plottingHeight: frame.height - 80
    readonly property int powerTickStep: plottingHeight * basicPowerTickStep / Math.max(70, plot.powerPeak)
                                         < powerTickRoom ? 2 * basicPowerTickStep : basicPowerTickStep
    readonly property real powerAxisMax: Math.ceil(Math.max(70, plot.powerPeak) / powerTickStep) * powerTickStep
    // The room a range tick's label needs, in pixels.
    readonly property real rangeTickSpacing: 40
    // A colour value, which converts to the axis title's brush (a string does not).
    readonly property color axisTitleColour: mainWindow.textColor
    // The distance estimate of the latest power frame (0: none).
    property real distance: 0

    visible: mainWindow.showPowerVsRangePlot

    // The check boxes sit beside the caption, above the chart: inside it
    // they would hide the far end of the curves.
    RowLayout {
        Layout.fillWidth: true

        Label {
            text: "Power vs Range"
            font.pointSize: mainWindow.buttonDescriptionFontSize
            Layout.fillWidth: true
        }

        Rectangle {
            objectName: "powerChartOptions"
            visible: plot.hasPowerData
            color: mainWindow.buttonBackgroundColor
            implicitWidth: boxes.implicitWidth + 10
            implicitHeight: boxes.implicitHeight + 4

            RowLayout {
                id: boxes
                anchors.centerIn: parent
                spacing: 10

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

    Rectangle {
        id: frame
        color: "transparent"
        border.color: "black"
        border.width: 1
        implicitHeight: 200
        Layout.minimumHeight: 200
        Layout.fillWidth: true
        Layout.fillHeight: true

        ChartView {
            id: chart
            objectName: "powerChart"
            visible: plot.hasPowerData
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
                titleFont.pointSize: mainWindow.plotAxisFontSize
                titleBrush: root.axisTitleColour
                min: 0
                max: root.powerAxisMax
                tickCount: root.powerAxisMax / root.powerTickStep + 1
                gridVisible: false
                color: mainWindow.textColor
                labelsColor: mainWindow.textColor
                labelsFont.pointSize: mainWindow.plotAxisTicksFontSize
                labelFormat: "%d"
            }

            ValueAxis {
                id: rangeAxis
                titleText: "Range [cm]"
                titleFont.pointSize: mainWindow.plotAxisFontSize
                titleBrush: root.axisTitleColour
                gridVisible: false
                color: mainWindow.textColor
                labelsColor: mainWindow.textColor
                labelsFont.pointSize: mainWindow.plotAxisTicksFontSize
                labelFormat: "%d"
                // A tick per range bin where the labels fit; in a narrow
                // window every second (third, ...) bin, as crowded labels are
                // cut to "...".
                readonly property real binSpacing: (max - min) / Math.max(1, tickCount - 1)
                readonly property int binsPerTick: Math.max(1, Math.ceil(root.rangeTickSpacing * (tickCount - 1)
                                                                          / Math.max(1, chart.plotArea.width)))
                tickType: ValueAxis.TicksDynamic
                tickAnchor: min
                tickInterval: binSpacing * binsPerTick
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
                // A series hidden and shown again stays undrawn: the boxes
                // fade the series instead.
                opacity: smoothMaxBox.checked ? 1 : 0
            }

            AreaSeries {
                id: distanceArea
                axisX: rangeAxis
                axisY: powerAxis
                opacity: distanceBox.checked ? 1 : 0
            }

            LineSeries {
                id: thresholdsLine
                axisX: rangeAxis
                axisY: powerAxis
                color: mainWindow.halvexColorDeepNavyBlue
                width: Screen.devicePixelRatio
            }

            // The marker's value is written once, above it (a label per
            // point would write it a second time among the range ticks).
            LineSeries {
                id: distanceLine
                axisX: rangeAxis
                axisY: powerAxis
                color: mainWindow.halvexColorDeepNavyBlue
                width: Screen.devicePixelRatio
                opacity: distanceBox.checked ? 1 : 0
                onPointsReplaced: root.distance = count > 0 ? at(0).x : 0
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

            Label {
                id: distanceLabel
                objectName: "distanceLabel"
                // Mapped anew when the plot area or an axis changes.
                readonly property point markerTop: chart.plotArea.width > 0 && rangeAxis.max > rangeAxis.min
                                             && powerAxis.max > 0
                                             ? chart.mapToPosition(Qt.point(root.distance, 55), distanceLine)
                                             : Qt.point(0, 0)
                visible: distanceBox.checked && root.distance !== 0
                text: Math.round(root.distance)
                font.pointSize: mainWindow.plotAxisTicksFontSize
                color: mainWindow.textColor
                x: markerTop.x - width / 2
                y: markerTop.y - height - 2
            }
        }

        Label {
            objectName: "noPowerData"
            visible: !plot.hasPowerData
            anchors.centerIn: parent
            text: "No range data from this product"
            font.pointSize: mainWindow.buttonDescriptionFontSize
            color: mainWindow.textColor
        }
    }
}
