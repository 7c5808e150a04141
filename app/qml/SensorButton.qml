import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

Button {
    id: button

    property string name
    property string description

    implicitHeight: column.implicitHeight + 20

    contentItem: ColumnLayout {
        id: column

        Label {
            text: button.name
            font.pointSize: mainWindow.buttonTitleFontSize
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
        }
        Label {
            text: button.description
            font.pointSize: mainWindow.buttonDescriptionFontSize
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
        }
    }
}
