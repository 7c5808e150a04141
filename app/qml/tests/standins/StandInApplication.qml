import QtQuick 2.15
import Halvex.StartPage 1.0

// Records what the interface asks of the program; a test emits the
// program's signals itself.
QtObject {
    property int startPage: StartPage.AlgorithmPage
    property bool algorithmsLoadRequired: false
    property int sequenceNumber: 0
    property string mainSettingsString: ""
    property bool streamData: false
    property bool startSucceeds: true
    property var calls: []

    signal stopCorvane()
    signal showError(string message)
    signal starting()
    signal stopped()
    signal updatePresenceState(bool state, bool timeoutState)

    function reset() {
        startPage = StartPage.AlgorithmPage
        algorithmsLoadRequired = false
        sequenceNumber = 0
        mainSettingsString = ""
        streamData = false
        startSucceeds = true
        calls = []
    }

    function loadAlgorithms() {
        calls.push("loadAlgorithms")
        algorithmsLoadRequired = false
    }
    function start() {
        calls.push("start")
        if (startSucceeds)
            starting()
    }
    function copyZevFile(fileName) {
        calls.push("copyZevFile " + fileName)
        return true
    }
    function timeoutString() { return "0 s" }
    function formatTimeoutString(seconds) { return seconds + " s" }
    function aboutString() { return "<h3>Halvex Lumora</h3>" }

    onStopCorvane: calls.push("stopCorvane")
}
