import QtQuick 2.15

Item {
    property var thresholdsLineSeries
    property var distanceLineSeries
    property var powerOriginAreaSeries
    property var powerSmoothMaxAreaSeries
    property var distanceAreaSeries
    property var rangeAxis
    property real effectiveRange: 0
    property bool useThresholdLimit: false
    property bool hasPowerData: false
    property real powerPeak: 0
}
