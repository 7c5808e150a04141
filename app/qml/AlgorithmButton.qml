import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// The name and description come from a definition bundle: plain text only.
Button {
    id: button

    property string name
    property string description
    readonly property var words: name.split(" ")
    // A name ending in a version ("J5 Module Presence 1.0") shows as the name
    // with "Version: " below it; so does any name of two words. Products
    // whose names share their first word stay apart: the title is the whole
    // name less its version.
    readonly property bool endsInVersion: words.length > 2 && /^\d+(\.\d+)*$/.test(words[words.length - 1])
    readonly property string title: words.length === 2 ? words[0]
                                  : endsInVersion ? words.slice(0, -1).join(" ") : name
    readonly property string secondLine: words.length === 2 ? "Version: " + words[1]
                                       : endsInVersion ? "Version: " + words[words.length - 1] : words.join(", ")

    implicitHeight: column.implicitHeight + 20

    contentItem: ColumnLayout {
        id: column

        Label {
            objectName: "productTitle"
            text: button.title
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
