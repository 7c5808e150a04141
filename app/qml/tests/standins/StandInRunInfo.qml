import QtQuick 2.15

// The selection: chosen option value ids in, registered values out.
QtObject {
    property string algorithm
    property string sensor
    property string output: "J5-ZEV"
    property real outputFrequency: 10
    property real timeout: 0
    property real timeoutEnd: 60
    property real timeoutIncriment: 1
    property var chosen: ({})
    property var registered: []

    function reset() {
        algorithm = ""
        sensor = ""
        output = "J5-ZEV"
        outputFrequency = 10
        timeout = 0
        timeoutEnd = 60
        timeoutIncriment = 1
        chosen = {}
        registered = []
    }

    function getOptionValue(optionName) {
        return chosen.hasOwnProperty(optionName) ? chosen[optionName] : ""
    }
    function setOptionValue(option, valueName, parb, index) {
        registered.push([option, valueName, parb, index])
    }
}
