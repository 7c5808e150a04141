import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import QtQuick.Window 2.15
import Halvex.StartPage 1.0

ApplicationWindow {
    id: mainWindow

    readonly property int buttonTitleFontSize: 26
    readonly property int buttonDescriptionFontSize: 12
    readonly property int buttonVersionFontSize: 8
    readonly property int buttonStartFontSize: 26
    readonly property int plotTitleFontSize: 16
    readonly property int detectionLabelFontSize: 36
    readonly property int settingsStringFontSize: 10
    readonly property int smallSettingsStringFontSize: 8
    readonly property int plotAxisFontSize: 10
    readonly property int plotAxisTicksFontSize: 12
    readonly property real buttonVersionStringOpacity: 0.4
    readonly property real smallSettingsStringOpacity: 0.7
    property bool showPowerVsRangePlot: true

    readonly property string halvexColorDeepNavyBlue: "#041e2e"
    readonly property string halvexColorNavyBlue: "#024254"
    readonly property string halvexColorLightBlue: "#a8def0"
    readonly property string halvexColorWhite: "#ffffff"
    readonly property string halvexColorMediumBlue: "#1a6e8c"
    readonly property string halvexColorBlue: "#299fc0"
    readonly property string halvexColorGreen: "#4ea890"
    readonly property string halvexColorDarkGreen: "#005c5d"
    readonly property string halvexColorNeonBlue: "#17d3e2"
    readonly property string halvexColorNeonGreen: "#00e079"

    readonly property string backgroundColor: halvexColorNavyBlue
    readonly property string plotBackgroundColor: halvexColorNavyBlue
    readonly property string buttonBackgroundColor: halvexColorMediumBlue
    readonly property string dropDownBackgroundColor: halvexColorMediumBlue
    readonly property string toolTipBackgroundColor: halvexColorMediumBlue
    readonly property string dropDownSelectorColor: halvexColorBlue
    readonly property string highlightColor: halvexColorBlue
    readonly property string dropDownBorderColor: halvexColorDeepNavyBlue
    readonly property string textColor: halvexColorWhite
    readonly property string detectionColor: halvexColorGreen
    readonly property string noDetectionColor: halvexColorMediumBlue

    // Outside addresses opened by the system browser.
    readonly property string productWebPage: "https://www.halvex.com/lumora"
    readonly property string gettingStartedGuide: "https://www.halvex.com/lumora/getting-started.pdf"

    // The output pages compiled into the program; a definition bundle only
    // chooses among them and never brings a page of its own.
    readonly property var outputPages: ({
        "J5-ZEV": "qrc:/J5-ZEVOutputPage.qml",
        "J9-RangeDoppler": "qrc:/J9-RangeDopplerOutputPage.qml"
    })
    readonly property string defaultOutputPage: "qrc:/J5-ZEVOutputPage.qml"

    title: "Halvex Lumora"
    visible: true
    width: Math.max(640, Screen.width / 2)
    height: Math.max(640, Screen.height / 2)
    minimumWidth: Screen.width / 2
    minimumHeight: Screen.height / 2

    palette.window: backgroundColor
    palette.button: buttonBackgroundColor
    palette.highlight: highlightColor
    palette.toolTipBase: toolTipBackgroundColor
    palette.buttonText: textColor
    palette.text: textColor
    palette.brightText: textColor
    palette.highlightedText: textColor
    palette.toolTipText: textColor
    palette.windowText: textColor

    function outputPageUrl(output) {
        return outputPages.hasOwnProperty(output) ? outputPages[output] : defaultOutputPage
    }

    function pushOutputPage() {
        application.start()
    }

    function navigateBack() {
        if (stackView.depth === 4) {
            // The page goes when the run has stopped.
            application.stopCorvane()
            return
        }
        if (stackView.depth === 2 && application.algorithmsLoadRequired)
            application.loadAlgorithms()
        stackView.pop()
    }

    // The local path of a dropped definition bundle, or "" for any other drop.
    function droppedBundlePath(text, action) {
        if (action !== Qt.MoveAction && action !== Qt.CopyAction)
            return ""
        if (!text.startsWith("file:///") || !text.endsWith(".zev"))
            return ""
        try {
            return decodeURIComponent(text.substring("file://".length))
        } catch (malformedEscape) {
            return ""
        }
    }

    function openStartPage() {
        switch (application.startPage) {
        case StartPage.SensorPage:
            stackView.push("qrc:/SensorPage.qml")
            break
        case StartPage.OptionsPage:
            stackView.push("qrc:/SensorPage.qml")
            stackView.push("qrc:/OptionsPage.qml")
            break
        case StartPage.OutputPage:
            stackView.push("qrc:/SensorPage.qml")
            stackView.push("qrc:/OptionsPage.qml")
            pushOutputPage()
            break
        }
    }

    Component.onCompleted: openStartPage()

    header: ToolBar {
        background: Rectangle { color: mainWindow.backgroundColor }

        RowLayout {
            anchors.fill: parent

            ToolButton {
                id: backButton
                enabled: stackView.depth > 1
                opacity: enabled ? 1 : 0
                padding: 0
                ToolTip.visible: hovered
                ToolTip.delay: Qt.styleHints.mousePressAndHoldInterval
                ToolTip.text: "Previous page"
                onClicked: mainWindow.navigateBack()
                contentItem: Canvas {
                    implicitWidth: 40
                    implicitHeight: 40
                    onWidthChanged: requestPaint()
                    onHeightChanged: requestPaint()
                    onPaint: {
                        const context = getContext("2d")
                        context.reset()
                        context.fillStyle = mainWindow.textColor
                        context.beginPath()
                        context.moveTo(width - 15, 15)
                        context.lineTo(15, height / 2)
                        context.lineTo(width - 15, height - 15)
                        context.closePath()
                        context.fill()
                    }
                }
                background: Item {}
            }

            // Titles carry product and sensor names from definition bundles.
            Label {
                objectName: "pageTitle"
                text: stackView.currentItem ? stackView.currentItem.title : ""
                font.pixelSize: 20
                textFormat: Text.PlainText
                elide: Label.ElideRight
                horizontalAlignment: Qt.AlignHCenter
                verticalAlignment: Qt.AlignVCenter
                Layout.fillWidth: true
            }

            ToolButton {
                text: "\u2261"
                font.pixelSize: 20
                ToolTip.visible: hovered && !menu.visible
                ToolTip.delay: Qt.styleHints.mousePressAndHoldInterval
                ToolTip.text: "Menu"
                onClicked: menu.open()

                Menu {
                    id: menu
                    y: parent.height
                    width: 150

                    background: Rectangle {
                        implicitWidth: 150
                        color: mainWindow.dropDownBackgroundColor
                        border.color: mainWindow.dropDownBorderColor
                        radius: 2
                    }

                    delegate: MenuItem {
                        id: menuItem
                        background: Rectangle {
                            color: menuItem.highlighted ? mainWindow.highlightColor : mainWindow.dropDownBackgroundColor
                        }
                    }

                    Action {
                        text: "Settings"
                        onTriggered: settingsDialog.open()
                    }
                    Action {
                        text: "Help"
                        onTriggered: Qt.openUrlExternally(mainWindow.productWebPage)
                    }
                    Action {
                        text: "About"
                        onTriggered: aboutDialog.open()
                    }
                }
            }
        }
    }

    footer: Item {
        implicitHeight: indicator.implicitHeight + 8

        PageIndicator {
            id: indicator
            objectName: "pageIndicator"
            x: mainWindow.width / 2 - 30
            count: 4
            currentIndex: stackView.depth - 1
            delegate: Rectangle {
                implicitWidth: 8
                implicitHeight: 8
                radius: width / 2
                color: mainWindow.highlightColor
                opacity: index === indicator.currentIndex ? 0.95 : pressed ? 0.7 : 0.45

                Behavior on opacity {
                    NumberAnimation { duration: 100 }
                }
            }
        }
    }

    StackView {
        id: stackView
        objectName: "stackView"
        anchors.fill: parent
        initialItem: "qrc:/AlgorithmsPage.qml"
    }

    Shortcut {
        sequences: ["Esc", StandardKey.Back]
        enabled: stackView.depth > 1
        onActivated: mainWindow.navigateBack()
    }
    Shortcut {
        sequence: "Menu"
        onActivated: menu.open()
    }
    Shortcut {
        sequence: StandardKey.HelpContents
        onActivated: Qt.openUrlExternally(mainWindow.gettingStartedGuide)
    }

    DropArea {
        anchors.fill: parent
        onDropped: {
            const path = mainWindow.droppedBundlePath(drop.hasText ? drop.text : "", drop.proposedAction)
            if (path === "")
                return
            application.copyZevFile(path)
            drop.accept(drop.proposedAction)
        }
    }

    SettingsDialog {
        id: settingsDialog
        objectName: "settingsDialog"
    }
    AboutDialog {
        id: aboutDialog
        objectName: "aboutDialog"
    }
    MessageDialog {
        id: messageDialog
        objectName: "messageDialog"
    }

    Connections {
        target: application

        function onShowError(message) {
            messageDialog.message = message
            messageDialog.open()
        }
        function onStopped() {
            if (stackView.depth === 4)
                stackView.pop()
        }
        function onAlgorithmsLoadRequiredChanged() {
            if (application.algorithmsLoadRequired && stackView.depth === 1)
                application.loadAlgorithms()
        }
        function onStarting() {
            stackView.push(mainWindow.outputPageUrl(runInfo.output))
        }
    }
}
