/*
 * Derives signal-to-noise ratios, measurement variances and fractional bin positions from detected
 * range-Doppler cells, and converts ranges to bin counts. Variances fall as the ratio rises, up to
 * a shared ceiling. The range variance is computed during construction from static settings, so
 * these must be set before records are built; the Doppler variance waits for calcVarDoppler, which
 * needs the resolution.
 */
#include "Nodes/DSP/RDMapCoord.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Core/SaturatingCast.h"

float RDMapCoord::dR_ = 0.0f;
float RDMapCoord::snr_lim_upper_ = 0.0f;
float RDMapCoord::varRange_min_ = 0.0f;
float RDMapCoordInterp::rangeBinDistance_baseband_ = 0.0f;

float RDMapCoordBase::getSNR_dB() const { return 10.0f * std::log10(power_ / noisePower_); }

RDMapCoord::RDMapCoord() { varRange_ = calcVarRange(); }

RDMapCoord::RDMapCoord(int16_t row, int16_t col, float power, float noisePower)
    : RDMapCoordBase(row, col, power, noisePower) {
  varRange_ = calcVarRange();
}

float RDMapCoord::getSNR_saturated() const {
  const float snr = power_ / noisePower_;
  // The NaN of 0/0 needs its own test, since std::min would return it here instead of the limit.
  return std::isnan(snr) ? snr_lim_upper_ : std::min(snr, snr_lim_upper_);
}

float RDMapCoord::calcVarRange() const {
  if (isEmpty()) {
    return 0.0f;
  }
  // With dR_ = 2 and a ratio of 8 this gives 4 / 16 = 0.25, unless the configured minimum is
  // larger.
  return std::max(varRange_min_, dR_ * dR_ / (2.0f * getSNR_saturated()));
}

void RDMapCoord::calcVarDoppler(float dopplerRes) {
  dopplerRes_ = dopplerRes;
  // Unlike the range variance, this one has no configured minimum; only the capped ratio keeps it
  // from shrinking further.
  varDoppler_ = dopplerRes * dopplerRes / (2.0f * getSNR_saturated());
}

float RDMapCoordInterp::getDopplerNegPos_Hz() const {
  const float doppler = dopplerBin_ * binSpacing_;
  // The upper half of the spectrum maps to negative frequencies: with a prf_ of 1000 and 64 bins,
  // bin 40 lies at 625 Hz and becomes -375. Exactly half, bin 32, becomes -500.
  return doppler < 0.5f * prf_ ? doppler : doppler - prf_;
}

RDMapCoordInterp& RDMapCoordInterp::calcInterpolatedCoord(const RDMapCoordBase& coord, float prf, unsigned fftLen) {
  // The record may be linked in a list; rebuilding its values keeps the link.
  RDMapCoordBase* const link = next;
  if (coord.isEmpty()) {
    static_cast<RDMapCoord&>(*this) = RDMapCoord();
    dopplerBin_ = 0.0f;
    rangeBin_ = 0.0f;
    interpPower_ = 0.0f;
  } else {
    // Assigning a fresh record recomputes the range variance with the current static settings and
    // discards an earlier Doppler variance, so calcVarDoppler has to follow this call.
    static_cast<RDMapCoord&>(*this) =
        RDMapCoord(static_cast<int16_t>(coord.getRow()), static_cast<int16_t>(coord.getCol()), coord.getPower(),
                   coord.getNoisePwr());
    dopplerBin_ = static_cast<float>(coord.getCol());
    rangeBin_ = static_cast<float>(coord.getRow());
    interpPower_ = coord.getPower();
  }
  next = link;
  reserved_ = 0;
  fftLength_ = fftLen;
  prf_ = prf;
  binSpacing_ = prf / static_cast<float>(fftLen);
  return *this;
}

unsigned RDMapCoordInterp::calcRangeBin(float range, RangeBinType kind) {
  return calcRangeBin(range, rangeBinDistance_baseband_, kind);
}

// Bin counts as unsigned: NaN and negatives give 0, and counts beyond the type
// (a zero bin distance gives infinity) saturate instead of overflowing.
unsigned RDMapCoordInterp::calcRangeBin(float range, float binDistance, RangeBinType kind) {
  using Halvex::Corvane::SaturatingCast;
  const float bins = (range < 1e-6f ? 0.0f : range) / binDistance;
  // For a range of 6.5 and a bin distance of 2, bins is 3.25: rounding and truncation give 3, next
  // gives 4. An exact 3 also gives 4 for next.
  switch (kind) {
    case RANGE_BIN_ROUND:
      // Halves away from zero, as lround does.
      return SaturatingCast<unsigned>(std::round(bins));
    case RANGE_BIN_NEXT: {
      const unsigned truncated = SaturatingCast<unsigned>(bins);
      // Adding 1 to the saturated maximum would wrap to 0.
      return truncated == std::numeric_limits<unsigned>::max() ? truncated : truncated + 1;
    }
    case RANGE_BIN_TRUNCATE:
    default:
      return SaturatingCast<unsigned>(bins);
  }
}
