import QtQuick 2.15
import QtQuick.Controls 2.15
import QtTest 1.15
import Halvex.StartPage 1.0
import Halvex.StandIns 1.0

TestCase {
    id: testCase
    name: "Pages"
    when: windowShown

    property var window: null

    function init() {
        application.reset()
        runInfo.reset()
        StandInRows.setRows("AlgorithmModel", [
            { algorithmName: "Alpha 1.0", algorithmDescription: "first" },
            { algorithmName: "Beta", algorithmDescription: "second" },
            { algorithmName: "J5 Module Presence 1.0", algorithmDescription: "third" },
            { algorithmName: "J5 Module Presence", algorithmDescription: "fourth" }
        ])
        StandInRows.setRows("SensorModel", [{ sensorName: "J5 Module", sensorDescription: "module" }])
        StandInRows.setRows("OptionModel", [{
            optionName: "range", optionDescription: "how far",
            optionValues: [["1 m", "", "r1.parb", 2], ["4.5 m", "far", "r45.parb", 2]]
        }])
    }

    function openWindow() {
        const component = Qt.createComponent("qrc:/main.qml")
        verify(component.status === Component.Ready, component.errorString())
        window = createTemporaryObject(component, testCase)
        verify(window !== null)
        return window
    }

    function stack() {
        return findChild(window, "stackView")
    }

    function waitForPage(depth) {
        tryCompare(stack(), "depth", depth)
        tryCompare(stack(), "busy", false)
        return stack().currentItem
    }

    function test_startPage_data() {
        return [
            { tag: "products", page: StartPage.AlgorithmPage, depth: 1, calls: [] },
            { tag: "sensors", page: StartPage.SensorPage, depth: 2, calls: [] },
            { tag: "options", page: StartPage.OptionsPage, depth: 3, calls: [] },
            { tag: "output", page: StartPage.OutputPage, depth: 4, calls: ["start"] }
        ]
    }

    function test_startPage(data) {
        application.startPage = data.page
        openWindow()
        waitForPage(data.depth)
        compare(application.calls, data.calls)
    }

    function test_backFromOutputStopsFirstAndPopsOnStopped() {
        application.startPage = StartPage.OutputPage
        openWindow()
        compare(waitForPage(4).objectName, "presenceOutputPage")
        window.navigateBack()
        compare(application.calls, ["start", "stopCorvane"])
        compare(stack().depth, 4)
        application.stopped()
        compare(waitForPage(3).title, "Select options and press START")
    }

    function test_failedStartPushesNoPage() {
        application.startPage = StartPage.OptionsPage
        application.startSucceeds = false
        openWindow()
        waitForPage(3)
        window.pushOutputPage()
        compare(application.calls, ["start"])
        compare(stack().depth, 3)
    }

    function test_outputPageIsAlwaysCompiledIn_data() {
        return [
            { tag: "presence", output: "J5-ZEV", url: "qrc:/J5-ZEVOutputPage.qml" },
            { tag: "range-Doppler", output: "J9-RangeDoppler", url: "qrc:/J9-RangeDopplerOutputPage.qml" },
            { tag: "unknown", output: "X", url: "qrc:/J5-ZEVOutputPage.qml" },
            { tag: "path", output: "bundle/../J5-ZEV", url: "qrc:/J5-ZEVOutputPage.qml" },
            { tag: "inherited name", output: "toString", url: "qrc:/J5-ZEVOutputPage.qml" },
            { tag: "empty", output: "", url: "qrc:/J5-ZEVOutputPage.qml" }
        ]
    }

    function test_outputPageIsAlwaysCompiledIn(data) {
        openWindow()
        compare(window.outputPageUrl(data.output), data.url)
    }

    function test_startingWithUnknownOutputShowsPresencePage() {
        application.startPage = StartPage.OptionsPage
        runInfo.output = "../../tmp/evil-"
        openWindow()
        waitForPage(3)
        application.starting()
        compare(waitForPage(4).objectName, "presenceOutputPage")
    }

    function test_backFromSensorsReloadsWhenRequired_data() {
        return [
            { tag: "required", required: true, calls: ["loadAlgorithms"] },
            { tag: "not required", required: false, calls: [] }
        ]
    }

    function test_backFromSensorsReloadsWhenRequired(data) {
        application.startPage = StartPage.SensorPage
        openWindow()
        waitForPage(2)
        application.algorithmsLoadRequired = data.required
        window.navigateBack()
        waitForPage(1)
        compare(application.calls, data.calls)
    }

    function test_reloadRequestOnProductPage() {
        openWindow()
        waitForPage(1)
        application.algorithmsLoadRequired = true
        compare(application.calls, ["loadAlgorithms"])
    }

    function test_productButtons_data() {
        return [
            { tag: "name and version", row: 0, title: "Alpha", second: "Version: 1.0" },
            { tag: "one word", row: 1, title: "Beta", second: "Beta" },
            { tag: "four words ending in a version", row: 2, title: "J5 Module Presence", second: "Version: 1.0" },
            { tag: "three words", row: 3, title: "J5 Module Presence", second: "J5, Module, Presence" }
        ]
    }

    function test_productButtons(data) {
        openWindow()
        const list = findChild(waitForPage(1), "productList")
        tryVerify(function() { return list.itemAtIndex(data.row) !== null })
        const button = list.itemAtIndex(data.row)
        compare(button.title, data.title)
        compare(button.secondLine, data.second)
        mouseClick(button)
        compare(waitForPage(2).title, "Select sensor")
        compare(runInfo.algorithm, ["Alpha 1.0", "Beta", "J5 Module Presence 1.0", "J5 Module Presence"][data.row])
    }

    // Markup in a bundle's texts is shown as it stands: rendered, an empty
    // element would show nothing and an image tag would be fetched.
    function test_bundleTextsAreShownAsPlainText() {
        const markup = "<b></b>"
        StandInRows.setRows("AlgorithmModel", [{ algorithmName: markup, algorithmDescription: markup }])
        StandInRows.setRows("OptionModel", [{
            optionName: markup, optionDescription: markup, optionValues: [[markup, "", "a.parb", 0]]
        }])
        openWindow()
        const list = findChild(waitForPage(1), "productList")
        tryVerify(function() { return list.itemAtIndex(0) !== null })
        const productTexts = list.itemAtIndex(0).contentItem.children
        compare(productTexts.length, 3)
        for (let i = 0; i < productTexts.length; ++i)
            verify(productTexts[i].contentWidth > 0, "product text " + i)

        runInfo.algorithm = markup
        stack().push("qrc:/SensorPage.qml")
        stack().push("qrc:/OptionsPage.qml")
        const options = findChild(waitForPage(3), "optionList")
        tryVerify(function() { return options.itemAtIndex(0) !== null })
        const optionTexts = options.itemAtIndex(0).children[0].children
        verify(optionTexts[0].contentWidth > 0, "option name")
        verify(optionTexts[1].contentWidth > 0, "option description")

        application.starting()
        waitForPage(4)
        const title = findChild(window, "pageTitle")
        compare(title.text, markup + ": ")
        const plain = createTemporaryQmlObject("import QtQuick 2.15; Text { textFormat: Text.PlainText }", testCase)
        plain.font = title.font
        plain.text = title.text
        fuzzyCompare(title.contentWidth, plain.contentWidth, 1)
    }

    function test_sensorButtonChoosesSensor() {
        application.startPage = StartPage.SensorPage
        openWindow()
        const list = findChild(waitForPage(2), "sensorList")
        tryVerify(function() { return list.itemAtIndex(0) !== null })
        mouseClick(list.itemAtIndex(0))
        waitForPage(3)
        compare(runInfo.sensor, "J5 Module")
    }

    function test_optionPreselection_data() {
        return [
            { tag: "chosen", chosen: "r45.parb", shown: "4.5 m: far", registered: ["range", "4.5 m", "r45.parb", 2] },
            { tag: "no match", chosen: "gone.parb", shown: "1 m", registered: ["range", "1 m", "r1.parb", 2] },
            { tag: "nothing chosen", chosen: "", shown: "1 m", registered: ["range", "1 m", "r1.parb", 2] }
        ]
    }

    function test_optionPreselection(data) {
        runInfo.chosen = { "range": data.chosen }
        application.startPage = StartPage.OptionsPage
        openWindow()
        const list = findChild(waitForPage(3), "optionList")
        tryVerify(function() { return list.itemAtIndex(0) !== null })
        const selector = findChild(list.itemAtIndex(0), "valueSelector")
        compare(selector.displayText, data.shown)
        compare(runInfo.registered, [data.registered])
    }

    function test_optionWithoutValuesRegistersNothing() {
        StandInRows.setRows("OptionModel", [{ optionName: "empty", optionDescription: "", optionValues: [] }])
        application.startPage = StartPage.OptionsPage
        openWindow()
        const list = findChild(waitForPage(3), "optionList")
        tryVerify(function() { return list.itemAtIndex(0) !== null })
        compare(runInfo.registered, [])
    }

    function test_startButtonStartsRun() {
        application.startPage = StartPage.OptionsPage
        openWindow()
        mouseClick(findChild(waitForPage(3), "startButton"))
        waitForPage(4)
        compare(application.calls, ["start"])
    }

    function openOutputPage() {
        application.startPage = StartPage.OutputPage
        openWindow()
        return waitForPage(4)
    }

    function test_barWidth_data() {
        return [
            { tag: "slider at 0", seconds: 0, frequency: 10, width: 1 },
            { tag: "5 s at 10 Hz", seconds: 5, frequency: 10, width: 50 },
            { tag: "0.3 s at 10 Hz", seconds: 0.3, frequency: 10, width: 3 },
            { tag: "a day at 1000 Hz is held to the history", seconds: 86400, frequency: 1000, width: 120000 }
        ]
    }

    function test_barWidth(data) {
        runInfo.timeoutEnd = 86400
        runInfo.timeoutIncriment = 0
        runInfo.timeout = data.seconds
        runInfo.outputFrequency = data.frequency
        const page = openOutputPage()
        compare(findChild(page, "detectionPlot").barWidth, data.width)
    }

    function test_historyCaptions() {
        const page = openOutputPage()
        findChild(page, "detectionPlot").barCount = 301
        const captions = findChild(page, "historyCaptions")
        compare(captions.leftText, "-30 s")
        compare(captions.middleText, "Refresh rate: 10 Hz")
        compare(captions.rightText, "0 s")
    }

    function test_titleShowsEffectiveRange_data() {
        return [
            { tag: "range", settings: ", Mode: fast, Range: 4.5", range: 4.25,
              title: "Alpha 1.0: J5 Module, Mode: fast, Range: 4.5 (effective range: 4.25)" },
            { tag: "no effective range", settings: ", Mode: fast, Range: 4.5", range: 0,
              title: "Alpha 1.0: J5 Module, Mode: fast, Range: 4.5" },
            { tag: "range in the middle", settings: ", Range: 3, Mode: fast", range: 2.5,
              title: "Alpha 1.0: J5 Module, Range: 3 (effective range: 2.5), Mode: fast" }
        ]
    }

    function test_titleShowsEffectiveRange(data) {
        runInfo.algorithm = "Alpha 1.0"
        runInfo.sensor = "J5 Module"
        application.mainSettingsString = data.settings
        const page = openOutputPage()
        findChild(page, "powerVsRangePlot").effectiveRange = data.range
        compare(page.title, data.title)
    }

    function test_detectionLabelFollowsKeptPresence_data() {
        return [
            { tag: "kept after presence", state: false, kept: true, text: "DETECTION", color: "#4ea890" },
            { tag: "presence", state: true, kept: true, text: "DETECTION", color: "#4ea890" },
            { tag: "empty room", state: false, kept: false, text: "NO DETECTION", color: "#1a6e8c" }
        ]
    }

    function test_detectionLabelFollowsKeptPresence(data) {
        const page = openOutputPage()
        const label = findChild(page, "detectionLabel")
        const box = findChild(page, "timeoutBox")
        compare(label.text, "NO DETECTION")
        application.updatePresenceState(data.state, data.kept)
        compare(label.text, data.text)
        verify(Qt.colorEqual(label.color, data.color))
        verify(Qt.colorEqual(box.color, data.kept ? "#4ea890" : "#1a6e8c"))
    }

    function test_optionsPageSaysWhenThereAreNone_data() {
        return [{ tag: "an option", none: false }, { tag: "no option", none: true }]
    }

    function test_optionsPageSaysWhenThereAreNone(data) {
        if (data.none)
            StandInRows.setRows("OptionModel", [])
        application.startPage = StartPage.OptionsPage
        openWindow()
        compare(findChild(waitForPage(3), "noOptions").visible, data.none)
    }

    // START stands whole on the options page, inside every item that clips
    // it and above the page dots, whatever number of options lies above it:
    // as the page opens while they fit, once it is scrolled to its end when
    // they take more than the page.
    function test_startStandsWholeOnTheOptionsPage_data() {
        const rows = []
        for (const size of [[800, 640], [640, 640]])
            for (const options of [0, 1, 2, 6])
                rows.push({ tag: options + " options at " + size[0] + "x" + size[1], width: size[0],
                            height: size[1], options: options, scrolled: options > 2 })
        return rows
    }

    function test_startStandsWholeOnTheOptionsPage(data) {
        const options = []
        for (let i = 0; i < data.options; ++i)
            options.push({ optionName: "connection " + i, optionDescription: "Bus between the bridge and the board",
                           optionValues: [["QSPI", "Quad SPI", "qspi.parb", i], ["SPI", "", "spi.parb", i]] })
        StandInRows.setRows("OptionModel", options)
        application.startPage = StartPage.OptionsPage
        openWindow()
        window.width = data.width
        window.height = data.height
        const start = findChild(waitForPage(3), "startButton")
        const dots = findChild(window, "pageIndicator")
        // A frame drawn in the new size has its layouts settled.
        waitForRendering(window.contentItem)
        let flickable = start.parent
        while (flickable !== null && typeof flickable.flick !== "function")
            flickable = flickable.parent
        verify(flickable !== null, "START scrolls with the page")
        if (data.scrolled)
            flickable.contentY = flickable.contentHeight - flickable.height
        else
            compare(flickable.contentY, 0)
        const inScene = function(item) { return item.mapToItem(null, 0, 0, item.width, item.height) }
        verify(start.height >= start.implicitHeight, "START " + start.height + " high of " + start.implicitHeight)
        const button = inScene(start)
        const describe = function(rect) { return JSON.stringify([rect.x, rect.y, rect.width, rect.height]) }
        for (let clipper = start.parent; clipper !== null; clipper = clipper.parent) {
            if (!clipper.clip)
                continue
            const bounds = inScene(clipper)
            verify(button.y >= bounds.y - 0.5 && button.y + button.height <= bounds.y + bounds.height + 0.5,
                   "START " + describe(button) + " cut by " + describe(bounds))
        }
        const indicator = inScene(dots)
        verify(button.y + button.height <= indicator.y,
               "START " + describe(button) + " over the page dots " + describe(indicator))
        verify(button.y + button.height <= data.height, "START " + describe(button) + " below the window")
    }

    function test_countdownSaysWhatItsNumbersAre_data() {
        return [
            { tag: "timeout", timeout: 5, text: "Time left: 0 s (timeout: 5 s)" },
            { tag: "no timeout", timeout: 0, text: "Off: the label follows each frame" }
        ]
    }

    function test_countdownSaysWhatItsNumbersAre(data) {
        runInfo.timeoutEnd = 60
        runInfo.timeout = data.timeout
        const page = openOutputPage()
        tryCompare(findChild(page, "countdown"), "text", data.text)
    }

    // Without power curves the chart says so; with them its check boxes lie
    // outside the plotting area and the power axis grows past its 70 dB.
    function test_powerChart() {
        const page = openOutputPage()
        window.height = 1000
        const plot = findChild(page, "powerVsRangePlot")
        const chart = findChild(page, "powerChart")
        const panel = findChild(page, "powerChartOptions")
        verify(findChild(page, "noPowerData").visible)
        verify(!chart.visible && !panel.visible)

        plot.hasPowerData = true
        verify(!findChild(page, "noPowerData").visible)
        tryVerify(function() { return chart.plotArea.height > 100 }, 5000, "room for the whole axis title")
        const area = chart.mapToItem(page, chart.plotArea.x, chart.plotArea.y, chart.plotArea.width,
                                     chart.plotArea.height)
        const box = panel.mapToItem(page, 0, 0, panel.width, panel.height)
        verify(box.y + box.height <= area.y || box.x + box.width <= area.x || box.x >= area.x + area.width,
               "panel " + JSON.stringify(box) + " over plotting area " + JSON.stringify(area))

        const axis = chart.axisY(chart.series(0))
        const ticks = function(max, count) {
            tryVerify(function() { return axis.max === max && axis.tickCount === count }, 5000,
                      "axis to " + max + " with " + count + " ticks, not " + axis.max + " with " + axis.tickCount)
        }
        ticks(70, 8)
        plot.powerPeak = 93.5
        ticks(100, 11)
        plot.powerPeak = 150
        ticks(160, 9)
    }

    // In the smallest window the whole page shows, the power chart down to
    // its range axis, with no scrolling.
    function test_pageFitsTheSmallestWindow() {
        const page = openOutputPage()
        window.width = 800
        window.height = 640
        findChild(page, "powerVsRangePlot").hasPowerData = true
        const chart = findChild(page, "powerChart")
        tryVerify(function() {
            const frameBottom = chart.mapToItem(page, 0, chart.height - 8).y
            return chart.plotArea.height > 100 && frameBottom <= page.height
        }, 5000, "the chart's frame within the page")
        const axis = chart.axisY(chart.series(0))
        verify(chart.plotArea.height / (axis.tickCount - 1) >= 24, axis.tickCount + " power ticks in "
               + chart.plotArea.height + " pixels")
    }

    // A range tick per bin where the labels fit, every n-th bin where they
    // would be cut to "..." (sixteen bins of 25 cm).
    function test_rangeTicksFitTheChart_data() {
        return [{ tag: "wide", width: 1200, binsPerTick: 1 }, { tag: "narrow", width: 640, binsPerTick: 2 }]
    }

    function test_rangeTicksFitTheChart(data) {
        const page = openOutputPage()
        window.width = data.width
        const plot = findChild(page, "powerVsRangePlot")
        const chart = findChild(page, "powerChart")
        plot.hasPowerData = true
        const axis = plot.rangeAxis
        axis.min = 25
        axis.max = 400
        axis.tickCount = 16
        tryVerify(function() { return chart.plotArea.width > data.width / 2 && chart.plotArea.width < data.width },
                  5000, "the chart follows the window")
        tryCompare(axis, "tickInterval", 25 * data.binsPerTick)
        verify(axis.tickInterval * chart.plotArea.width / 375 >= 40, "labels " + axis.tickInterval + " cm apart")
    }

    function test_droppedBundlePath_data() {
        return [
            { tag: "copy", text: "file:///home/user/My%20Product.zev", action: Qt.CopyAction,
              path: "/home/user/My Product.zev" },
            { tag: "move", text: "file:///tmp/a.zev", action: Qt.MoveAction, path: "/tmp/a.zev" },
            { tag: "link", text: "file:///tmp/a.zev", action: Qt.LinkAction, path: "" },
            { tag: "not a bundle", text: "file:///tmp/a.json", action: Qt.CopyAction, path: "" },
            { tag: "not a local file", text: "https://example.org/a.zev", action: Qt.CopyAction, path: "" },
            { tag: "malformed escape", text: "file:///tmp/a%zz.zev", action: Qt.CopyAction, path: "" }
        ]
    }

    function test_droppedBundlePath(data) {
        openWindow()
        compare(window.droppedBundlePath(data.text, data.action), data.path)
    }

    function test_errorsShowOneAtATime() {
        openWindow()
        const dialog = findChild(window, "messageDialog")
        application.showError("Already running")
        tryCompare(dialog, "opened", true)
        application.showError("Couldn't open named pipe")
        compare(dialog.message, "Couldn't open named pipe")
        verify(dialog.visible)
    }

    function test_settingsFollowTheProgram() {
        openWindow()
        const stream = findChild(window, "streamBox")
        const powerPlot = findChild(window, "powerPlotBox")
        compare(stream.checked, false)
        application.streamData = true
        compare(stream.checked, true)
        stream.toggle()
        stream.toggled()
        compare(application.streamData, false)
        application.streamData = true
        compare(stream.checked, true)
        powerPlot.toggle()
        powerPlot.toggled()
        compare(window.showPowerVsRangePlot, false)
    }
}
