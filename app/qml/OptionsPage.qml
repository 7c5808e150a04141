import QtQuick 2.15
import QtQuick.Controls 2.15
import Halvex.OptionModel 1.0

Page {
    id: page
    title: "Select options and press START"

    ScrollView {
        anchors.fill: parent
        anchors.margins: 20
        clip: true
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

        Column {
            width: page.width - 40
            spacing: 20

            ListView {
                id: list
                objectName: "optionList"
                width: parent.width
                height: contentHeight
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
                id: noOptions
                objectName: "noOptions"
                visible: list.count === 0
                width: parent.width
                text: "This product has no options to choose: press START."
                font.pointSize: mainWindow.buttonDescriptionFontSize
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
            }

            // Pushes START to the bottom of the page.
            Item {
                width: parent.width
                height: Math.max(0, page.height - list.height - startButton.height
                                 - (noOptions.visible ? noOptions.height + 20 : 0)
                                 - 20 * (3 + Math.max(0, list.count - 1)))
            }

            Button {
                id: startButton
                objectName: "startButton"
                width: parent.width
                text: "START"
                font.pointSize: mainWindow.buttonStartFontSize
                onClicked: mainWindow.pushOutputPage()
            }
        }
    }
}
