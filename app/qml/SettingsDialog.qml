import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

Dialog {
    parent: Overlay.overlay
    anchors.centerIn: parent
    standardButtons: Dialog.Close
    background: Rectangle { color: mainWindow.halvexColorLightBlue }

    Rectangle {
        color: mainWindow.buttonBackgroundColor
        implicitWidth: boxes.implicitWidth + 20
        implicitHeight: boxes.implicitHeight + 20

        ColumnLayout {
            id: boxes
            anchors.centerIn: parent

            StyledCheckBox {
                id: streamBox
                objectName: "streamBox"
                text: "Stream data over named pipe/FIFO"
                checked: application.streamData
                onToggled: {
                    application.streamData = checked
                    checked = Qt.binding(function() { return application.streamData })
                }
            }
            StyledCheckBox {
                id: powerPlotBox
                objectName: "powerPlotBox"
                text: "Show Power vs Range plot"
                checked: mainWindow.showPowerVsRangePlot
                onToggled: {
                    mainWindow.showPowerVsRangePlot = checked
                    checked = Qt.binding(function() { return mainWindow.showPowerVsRangePlot })
                }
            }
        }
    }
}
