/*
 * Registers three plot items, each under an import URI of its own; it must run before the QML
 * importing them is loaded.
 */
#include "PlotTypes.h"

#include <QtQml>

#include "DetectionPlot.h"
#include "PowerVsRangePlot.h"
#include "RangeDopplerPlot.h"

namespace Halvex {

void registerPlotTypes() {
  qmlRegisterType<DetectionPlot>("Halvex.DetectionPlot", 1, 0, "DetectionPlot");
  qmlRegisterType<PowerVsRangePlot>("Halvex.PowerVsRangePlot", 1, 0, "PowerVsRangePlot");
  qmlRegisterType<RangeDopplerPlot>("Halvex.RangeDopplerPlot", 1, 0, "RangeDopplerPlot");
}

}  // namespace Halvex
