/*
 * Finds the nearest bin of a range in the frame geometry, clamped at both ends.
 */
#include "Nodes/DSP/RangeBins.h"

#include <algorithm>
#include <cmath>

namespace Halvex::Corvane {

int BinOfRange(float range, const frameConfig& geometry) {
  const float position = (range - geometry.rangeOffset) / geometry.binLength + 0.5f;
  const int highest = std::max(geometry.numberOfBins - 1, 0);
  // Negated so that NaN enters this branch as well.
  if (!(position < static_cast<float>(highest))) {
    return std::isnan(position) ? 0 : highest;
  }
  return position > 0.0f ? static_cast<int>(position) : 0;
}

}  // namespace Halvex::Corvane
