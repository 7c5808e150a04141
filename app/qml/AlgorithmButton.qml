import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// The name and description come from a definition bundle: plain text only.
Button {
    id: button

    property string name
    property string description
    readonly property var words: name.split(" ")
    // A name and a version show as the name with "Version: " below it.
    readonly property string secondLine: words.length === 2 ? "Version: " + words[1] : words.join(", ")

    implicitHeight: column.implicitHeight + 20

    contentItem: ColumnLayout {
        id: column

        Label {
            text: button.words[0]
            font.pointSize: mainWindow.buttonTitleFontSize
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
        }
        Label {
            text: button.secondLine
            font.pointSize: mainWindow.buttonVersionFontSize
            opacity: mainWindow.buttonVersionStringOpacity
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
        }
        Label {
            text: button.description
            font.pointSize: mainWindow.buttonDescriptionFontSize
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
        }
    }
}
