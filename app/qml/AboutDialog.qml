import QtQuick 2.15
import QtQuick.Controls 2.15

Dialog {
    parent: Overlay.overlay
    anchors.centerIn: parent
    standardButtons: Dialog.Close
    background: Rectangle { color: mainWindow.halvexColorLightBlue }

    Rectangle {
        color: mainWindow.buttonBackgroundColor
        implicitWidth: about.implicitWidth + 20
        implicitHeight: about.implicitHeight + 20

        TextEdit {
            id: about
            anchors.centerIn: parent
            readOnly: true
            selectByMouse: true
            textFormat: TextEdit.RichText
            text: application.aboutString()
            font.pointSize: mainWindow.buttonDescriptionFontSize
            color: mainWindow.textColor
            onLinkActivated: Qt.openUrlExternally(link)
        }
    }
}
