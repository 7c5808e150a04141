import QtQuick 2.15
import QtQuick.Controls 2.15

CheckBox {
    id: control

    indicator: Rectangle {
        x: control.leftPadding
        y: control.topPadding + (control.availableHeight - height) / 2
        implicitWidth: 18
        implicitHeight: 18
        radius: 3
        color: "transparent"
        // Unchecked, the box must show on the panel, which has the colour of
        // no detection: its border is drawn in the text colour.
        border.color: control.down ? mainWindow.detectionColor : mainWindow.textColor

        Text {
            anchors.centerIn: parent
            visible: control.checked
            text: "\u2713"
            color: mainWindow.detectionColor
            font.pixelSize: parent.height
        }
    }

    contentItem: Text {
        text: control.text
        font.pointSize: mainWindow.buttonDescriptionFontSize
        color: mainWindow.textColor
        verticalAlignment: Text.AlignVCenter
        leftPadding: control.indicator.width + control.spacing
    }
}
