import QtQuick 2.15

Item {
    property var powerSeries
    property int dataType: 0
}
