import QtQuick 2.15
import QtQuick.Controls 2.15

Dialog {
    id: dialog

    property string message

    parent: Overlay.overlay
    anchors.centerIn: parent
    standardButtons: Dialog.Close
    background: Rectangle { color: mainWindow.halvexColorLightBlue }

    Rectangle {
        color: mainWindow.buttonBackgroundColor
        implicitWidth: text.implicitWidth + 20
        implicitHeight: text.implicitHeight + 20

        Text {
            id: text
            anchors.centerIn: parent
            text: dialog.message
            textFormat: Text.PlainText
            font.pointSize: mainWindow.buttonDescriptionFontSize
            color: mainWindow.textColor
        }
    }
}
