import QtQuick 2.15
import QtQuick.Controls 2.15
import Halvex.AlgorithmModel 1.0

Page {
    title: "Select product"

    ScrollView {
        id: scrollView
        anchors.fill: parent
        anchors.margins: 20
        clip: true
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
        ScrollBar.vertical.policy: list.contentHeight > scrollView.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff

        ListView {
            id: list
            objectName: "productList"
            spacing: 20
            model: AlgorithmModel {}
            delegate: AlgorithmButton {
                width: list.width
                name: algorithmName
                description: algorithmDescription
                onClicked: {
                    runInfo.algorithm = algorithmName
                    stackView.push("qrc:/SensorPage.qml")
                }
            }
        }
    }
}
