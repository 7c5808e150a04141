/*
 * Converts between bin indices and metres or hertz on the axes of one map, and derives its
 * resolutions from the waveform fields. The two inverse conversions add 0.5 and share one
 * truncating clamp, which makes them pick the nearest bin.
 */
#include "Nodes/DSP/RDMapInfo.h"

#include <algorithm>

namespace {

// Truncates toward zero and clamps to [0, last]; clamping first keeps
// values outside int (and NaN, which lands on 0) out of the conversion.
unsigned TruncateToIndex(float x, unsigned count) {
  const float last = static_cast<float>(static_cast<int>(count) - 1);
  if (!(x > 0.0f)) {
    return 0;
  }
  // For a count of 0, last is -1 and the max lifts the result to 0.
  const int ix = static_cast<int>(std::min(x, last));
  return static_cast<unsigned>(std::max(ix, 0));
}

}  // namespace

float RDMapInfo::ixToRange(unsigned ix) const { return static_cast<float>(ix) * binLength + rangeOffset; }

float RDMapInfo::ixToDoppler(unsigned ix) const {
  // Both operands turn signed first, because bins below the centre are negative: with length 64,
  // ix 0 gives -32.
  const int centred = static_cast<int>(ix) - static_cast<int>(dopplerLength) / 2;
  return static_cast<float>(centred) * getDopplerStep();
}

float RDMapInfo::getDopplerStep() const { return dopplerSpan / static_cast<float>(dopplerLength); }

unsigned RDMapInfo::rangeToIx(float range) const {
  return TruncateToIndex((range - rangeOffset) / binLength + 0.5f, rangeBinCount);
}

unsigned RDMapInfo::dopplerToIx(float doppler) const {
  // With length 64 and a 10 Hz step, -24 Hz gives 32 - 2.4 + 0.5 = 30.1, so bin 30.
  return TruncateToIndex(static_cast<float>(dopplerLength / 2) + doppler / getDopplerStep() + 0.5f, dopplerLength);
}

float RDMapInfo::getRangeRes() const {
  return static_cast<float>(decimationFactor) * kSpeedOfLight * pulseWidth * 0.5f;
}

float RDMapInfo::getDopplerRes() const { return 1.0f / coherentTime; }

float RDMapInfo::getRadSpeedRes() const {
  return kSpeedOfLight / ((carrierFrequency + carrierFrequency) * coherentTime);
}

void RDMapInfo::setVarMinMax(float rangeMin, float rangeMax, float dopplerMin, float dopplerMax) {
  varRangeMin = rangeMin;
  varRangeMax = rangeMax;
  varDopplerMin = dopplerMin;
  varDopplerMax = dopplerMax;
}
