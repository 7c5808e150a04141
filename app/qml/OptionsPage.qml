import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import Halvex.OptionModel 1.0

Page {
    title: "Select options and press START"

    // START sits at the bottom of the page whatever the options take above
    // it; when they take more than the page, the whole page scrolls.
    ScrollView {
        id: scrollView
        anchors.fill: parent
        anchors.margins: 20
        clip: true
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

        ColumnLayout {
            width: scrollView.availableWidth
            height: Math.max(implicitHeight, scrollView.availableHeight)
            spacing: 20

            ListView {
                id: list
                objectName: "optionList"
                Layout.fillWidth: true
                Layout.preferredHeight: contentHeight
                visible: count > 0
                interactive: false
                spacing: 20
                model: OptionModel {}
                delegate: AlgorithmOption {
                    width: list.width
                    name: optionName
                    description: optionDescription
                    values: optionValues
                }
            }

            // Without it a product whose options are all fixed shows START alone.
            Label {
                objectName: "noOptions"
                visible: list.count === 0
                Layout.fillWidth: true
                text: "This product has no options to choose: press START."
                font.pointSize: mainWindow.buttonDescriptionFontSize
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
            }

            Item {
                Layout.fillHeight: true
            }

            Button {
                objectName: "startButton"
                Layout.fillWidth: true
                text: "START"
                font.pointSize: mainWindow.buttonStartFontSize
                onClicked: mainWindow.pushOutputPage()
            }
        }
    }
}
