import QtQuick 2.15
import QtQuick.Layouts 1.15
import QtDataVisualization 1.15
import Halvex.RangeDopplerPlot 1.0

ColumnLayout {
    id: root

    property int dataType

    RangeDopplerPlot {
        dataType: root.dataType
        powerSeries: surfaceSeries
    }

    Surface3D {
        Layout.fillWidth: true
        Layout.fillHeight: true
        orthoProjection: false
        shadowQuality: AbstractGraph3D.ShadowQualityNone
        selectionMode: AbstractGraph3D.SelectionNone
        scene.activeCamera.cameraPreset: Camera3D.CameraPresetIsometricLeft

        theme: Theme3D {
            type: Theme3D.ThemeStoneMoss
            font.family: "STCaiyun"
            font.pointSize: 35
            colorStyle: Theme3D.ColorStyleRangeGradient
            baseGradients: [
                ColorGradient {
                    ColorGradientStop { position: 0.0; color: "darkslategray" }
                    ColorGradientStop { position: 0.25; color: "peru" }
                    ColorGradientStop { position: 1.0; color: "red" }
                }
            ]
        }

        axisX: ValueAxis3D {
            min: -120
            max: 580
            title: "Latitude"
            titleVisible: true
            segmentCount: 10
            subSegmentCount: 2
            labelFormat: "%i"
        }
        axisY: ValueAxis3D {
            min: -30
            max: 90
            title: "Height"
            titleVisible: true
            segmentCount: 5
            subSegmentCount: 2
            labelFormat: "%i"
        }
        axisZ: ValueAxis3D {
            min: -150
            max: 150
            title: "Longitude"
            titleVisible: true
            segmentCount: 10
            subSegmentCount: 2
            labelFormat: "%i"
        }

        Surface3DSeries {
            id: surfaceSeries
            flatShadingEnabled: false
            drawMode: Surface3DSeries.DrawSurface
        }
    }
}
