/*
 * Flattens a presence report to five floats and reads it back; both directions share one column
 * order, so they must change together.
 */
#include "Nodes/AppNodes/PresenceRows.h"

#include "Core/SaturatingCast.h"

namespace Halvex::Corvane {

void AppendPresenceRow(std::vector<float>& rows, const truePresenceOutput& report) {
  // A float holds whole numbers exactly up to 2^24, so a larger counter is rounded: 16777217
  // becomes 16777216.
  rows.push_back(static_cast<float>(report.getCounter()));
  rows.push_back(static_cast<float>(report.getDirection()));
  rows.push_back(report.getDistance());
  rows.push_back(static_cast<float>(report.getPresenceState()));
  rows.push_back(static_cast<float>(report.getSignalQuality()));
}

void ReadPresenceRow(gsl::span<const float, 5> row, truePresenceOutput& report) {
  report.setCounter(SaturatingCast<uint32_t>(row[0]));
  report.setDirection(SaturatingCast<uint8_t>(row[1]));
  report.setDistance(row[2]);
  report.setPresenceState(SaturatingCast<uint32_t>(row[3]));
  report.setSignalQuality(SaturatingCast<uint32_t>(row[4]));
}

}  // namespace Halvex::Corvane
