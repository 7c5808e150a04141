import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import Halvex.J9.DataType 1.0

Page {
    objectName: "rangeDopplerOutputPage"
    title: runInfo.algorithm + ": " + runInfo.sensor + application.mainSettingsString
    padding: 10

    GridLayout {
        anchors.fill: parent
        columns: 3
        rowSpacing: 10
        columnSpacing: 10

        Repeater {
            model: [
                J9DataType.RangeDopplerLeftFast, J9DataType.RangeDopplerCenterFast, J9DataType.RangeDopplerRightFast,
                J9DataType.RangeDopplerLeftSlow, J9DataType.RangeDopplerCenterSlow, J9DataType.RangeDopplerRightSlow
            ]
            delegate: RangeDopplerPlotItem {
                dataType: modelData
                Layout.fillWidth: true
                Layout.fillHeight: true
            }
        }
    }
}
