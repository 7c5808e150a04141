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
        rangeAxis: latitudeAxis
    }

    // Declared apart: a gradient written inline in the theme's list reaches
    // the theme before its stops do, and the surface is drawn black.
    ColorGradient {
        id: surfaceGradient
        ColorGradientStop { position: 0.0; color: "darkslategray" }
        ColorGradientStop { position: 0.25; color: "peru" }
        ColorGradientStop { position: 1.0; color: "red" }
    }

    Surface3D {
        Layout.fillWidth: true
        Layout.fillHeight: true
        orthoProjection: false
        shadowQuality: AbstractGraph3D.ShadowQualityNone
        selectionMode: AbstractGraph3D.SelectionNone
        scene.activeCamera.cameraPreset: Camera3D.CameraPresetIsometricLeft

        // Labels are drawn as large as the font, in proportion to the graph:
        // a large font, plain text facing the camera and a few ticks per
        // axis keep them readable in a small cell.
        theme: Theme3D {
            type: Theme3D.ThemeStoneMoss
            font.family: "STCaiyun"
            font.pointSize: 80
            labelBackgroundEnabled: false
            labelBorderEnabled: false
            labelTextColor: mainWindow.textColor
            colorStyle: Theme3D.ColorStyleRangeGradient
            baseGradients: [surfaceGradient]
        }

        axisX: ValueAxis3D {
            id: latitudeAxis
            min: -120
            max: 580
            title: "Latitude"
            titleVisible: true
            segmentCount: 5
            subSegmentCount: 2
            labelFormat: "%i"
            labelAutoRotation: 90
        }
        axisY: ValueAxis3D {
            min: -30
            max: 90
            title: "Height"
            titleVisible: true
            segmentCount: 4
            subSegmentCount: 2
            labelFormat: "%i"
            labelAutoRotation: 90
        }
        axisZ: ValueAxis3D {
            min: -150
            max: 150
            title: "Longitude"
            titleVisible: true
            segmentCount: 2
            subSegmentCount: 5
            labelFormat: "%i"
            labelAutoRotation: 90
        }

        Surface3DSeries {
            id: surfaceSeries
            flatShadingEnabled: false
            drawMode: Surface3DSeries.DrawSurface
        }
    }
}
