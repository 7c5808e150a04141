import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

Page {
    id: page
    objectName: "presenceOutputPage"

    // Bars are drawn as long as the presence-keep timeout, in frames; never
    // longer than the history behind the plot reaches (120 s past its width).
    readonly property int barWidth: barWidthFor(timeoutSlider.value, runInfo.outputFrequency, detectionPlot.barCount)
    property bool detected: false

    title: titleWithRange(runInfo.algorithm + ": " + runInfo.sensor + application.mainSettingsString,
                          powerPlot.effectiveRange)

    function titleWithRange(text, effectiveRange) {
        if (effectiveRange === 0)
            return text
        return text.replace(/.*Range: \d+(\.\d{1,2})?/g, "$& (effective range: " + effectiveRange + ")")
    }

    function barWidthFor(seconds, frequency, barCount) {
        if (seconds === 0)
            return 1
        const reach = Math.floor(120 * frequency) + barCount
        return Math.max(1, Math.min(Math.round(seconds * frequency), reach))
    }

    Connections {
        target: application
        function onUpdatePresenceState(state, timeoutState) {
            page.detected = timeoutState
        }
    }

    // The power chart takes the height the rest leaves, so that in a small
    // window the whole page fits; smaller still, the page scrolls, and the
    // scroll bar (in the right margin) shows that it does.
    ScrollView {
        id: scrollView
        anchors.fill: parent
        leftPadding: 20
        rightPadding: 20
        clip: true
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
        ScrollBar.vertical.policy: contentHeight > availableHeight ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff

        ColumnLayout {
            width: scrollView.availableWidth
            height: Math.max(implicitHeight, scrollView.availableHeight)
            spacing: 4

            Label {
                id: detectionLabel
                objectName: "detectionLabel"
                text: page.detected ? "DETECTION" : "NO DETECTION"
                color: page.detected ? mainWindow.detectionColor : mainWindow.noDetectionColor
                font.pointSize: mainWindow.detectionLabelFontSize
                font.capitalization: Font.AllUppercase
                horizontalAlignment: Text.AlignHCenter
                Layout.fillWidth: true
            }

            TimeoutSlider {
                id: timeoutSlider
                Layout.fillWidth: true
            }

            DetectionPlotItem {
                id: detectionPlot
                title: "Sensor state"
                barWidth: page.barWidth
                Layout.fillWidth: true
            }

            // Curves take the height left; their absence (or a hidden chart) needs no more
            // than a line, and the filler below takes it.
            PowerVsRangePlotItem {
                id: powerPlot
                Layout.fillWidth: true
                Layout.fillHeight: hasPowerData
            }

            Item {
                Layout.fillHeight: !powerPlot.visible || !powerPlot.hasPowerData
            }
        }
    }
}
