import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

RowLayout {
    property alias leftText: left.text
    property alias middleText: middle.text
    property alias rightText: right.text
    // Both sides equally wide, so the middle text sits in the centre.
    readonly property real sideWidth: Math.max(left.implicitWidth, right.implicitWidth)

    Label {
        id: left
        font.pointSize: mainWindow.buttonDescriptionFontSize
        color: mainWindow.textColor
        Layout.preferredWidth: parent.sideWidth
    }
    // Faint beside the two sides, yet readable on the dark background.
    Label {
        id: middle
        font.pointSize: mainWindow.smallSettingsStringFontSize
        color: mainWindow.textColor
        opacity: mainWindow.smallSettingsStringOpacity
        horizontalAlignment: Text.AlignHCenter
        Layout.fillWidth: true
    }
    Label {
        id: right
        font.pointSize: mainWindow.buttonDescriptionFontSize
        color: mainWindow.textColor
        horizontalAlignment: Text.AlignRight
        Layout.preferredWidth: parent.sideWidth
    }
}
