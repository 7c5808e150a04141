import QtQuick 2.15
import QtQuick.Controls 2.15
import Halvex.SensorModel 1.0

Page {
    title: "Select sensor"

    ScrollView {
        id: scrollView
        anchors.fill: parent
        anchors.margins: 20
        clip: true
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
        ScrollBar.vertical.policy: list.contentHeight > scrollView.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff

        ListView {
            id: list
            objectName: "sensorList"
            spacing: 20
            model: SensorModel {}
            delegate: SensorButton {
                width: list.width
                name: sensorName
                description: sensorDescription
                onClicked: {
                    runInfo.sensor = sensorName
                    stackView.push("qrc:/OptionsPage.qml")
                }
            }
        }
    }
}
