import QtQuick 2.15

Item {
    property int barCount: 0
    property int framePerBar: 1
    property int barWidth: 1
}
