#pragma once
// A presence report as a row of a presence3 frame: counter, direction,
// distance, presence state, signal quality.
#include <vector>

#include <gsl/span>

#include "Nodes/AppNodes/PresenceReport.h"

namespace Halvex::Corvane {

void AppendPresenceRow(std::vector<float>& rows, const truePresenceOutput& report);
// The integer fields truncated toward zero, saturating (NaN gives 0).
void ReadPresenceRow(gsl::span<const float, 5> row, truePresenceOutput& report);

}  // namespace Halvex::Corvane
