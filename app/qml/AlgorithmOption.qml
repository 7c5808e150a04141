import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// Names, descriptions and values come from definition bundles: every text
// of them is shown as plain text, never as markup.
Rectangle {
    id: option

    property string name
    property string description
    // One entry per value: [name, description, value id, option index].
    property var values: []

    color: palette.button
    implicitHeight: column.implicitHeight + 20

    function entryText(entry) {
        return entry[1] === "" ? entry[0] : entry[0] + ": " + entry[1]
    }

    // The entry whose value id is the chosen one, else the first.
    function chosenIndex(chosenId) {
        if (chosenId === "")
            return 0
        for (let i = 0; i < values.length; ++i) {
            if (values[i][2].localeCompare(chosenId) === 0)
                return i
        }
        return 0
    }

    function register(index) {
        const entry = values[index]
        if (entry !== undefined)
            runInfo.setOptionValue(name, entry[0], entry[2], entry[3])
    }

    Component.onCompleted: {
        selector.currentIndex = chosenIndex(runInfo.getOptionValue(name))
        register(selector.currentIndex)
    }

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 10

        Label {
            text: option.name.charAt(0).toUpperCase() + option.name.slice(1)
            font.pointSize: mainWindow.buttonTitleFontSize
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
        }
        Label {
            text: option.description
            font.pointSize: mainWindow.buttonDescriptionFontSize
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
        }

        ComboBox {
            id: selector
            objectName: "valueSelector"
            model: option.values
            displayText: currentIndex >= 0 && currentIndex < option.values.length
                         ? option.entryText(option.values[currentIndex]) : ""
            Layout.fillWidth: true
            onActivated: option.register(index)

            delegate: ItemDelegate {
                id: entry
                width: selector.width
                text: option.entryText(modelData)
                highlighted: selector.highlightedIndex === index
                contentItem: Label {
                    text: entry.text
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    color: highlighted ? mainWindow.highlightColor : mainWindow.dropDownBackgroundColor
                }
            }

            indicator: Canvas {
                x: selector.width - width - selector.rightPadding
                y: selector.topPadding + (selector.availableHeight - height) / 2
                width: 12
                height: 8
                onPaint: {
                    const context = getContext("2d")
                    context.reset()
                    context.fillStyle = mainWindow.textColor
                    context.moveTo(0, 0)
                    context.lineTo(width, 0)
                    context.lineTo(width / 2, height)
                    context.closePath()
                    context.fill()
                }
            }

            background: Rectangle {
                implicitHeight: 40
                color: mainWindow.dropDownSelectorColor
                border.color: selector.pressed ? mainWindow.highlightColor : mainWindow.dropDownBackgroundColor
                border.width: selector.visualFocus ? 2 : 1
            }
        }
    }
}
