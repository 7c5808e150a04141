#pragma once
// Makes the plot items creatable from QML ("Halvex.DetectionPlot",
// "Halvex.PowerVsRangePlot", "Halvex.RangeDopplerPlot", version 1.0). The
// items feed on the signals of the application object alive when they are
// created.
namespace Halvex {

void registerPlotTypes();

}  // namespace Halvex
