/*
 * Turns breakpoints in dB into one linear factor per range bin and picks the cells of a row whose
 * power stands out from the noise. The setters prepare the module, then runThresholding takes rows
 * one by one. Crossings pass from the record pool through a heap, which both Doppler sides share,
 * into the list, and return to the pool on the next call.
 */
#include "Nodes/Thresholding2D/ThresholdingModule2D.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <boost/numeric/conversion/cast.hpp>

#include "Core/Errors.h"
#include "Nodes/DSP/PiecewiseInterpolator.h"
#include "Nodes/DSP/StrongestCrossings.h"

namespace Halvex::Algorithms {
void ThresholdingModule::setStride(int32_t rangeStride, int32_t dopplerStride) {
  // A stride of 0 would divide by zero in runThresholding and never end the Doppler loop. Both
  // values are checked before either is stored.
  if (rangeStride < 1 || dopplerStride < 1) {
    throw Corvane::FlowConfigurationError("Stride_Range and Stride_Doppler must be at least 1 in thresholding2D.");
  }
  rangeStride_ = rangeStride;
  dopplerStride_ = dopplerStride;
}

void ThresholdingModule::setMaxDetections(int32_t maxDetections, int32_t maxPerRangeBin) {
  maxDetections_ = maxDetections;
  maxDetectionsPerRangeBin_ = maxPerRangeBin;
}

void ThresholdingModule::setThresholds(int32_t firstBin, int32_t lastBin, float binLength,
                                       const std::vector<float>& ranges, const std::vector<float>& dB) {
  binInterval_ = {firstBin, lastBin};
  thresholds_.clear();
  // With such an interval every bin fails the range test in runThresholding, so no table is
  // needed.
  if (lastBin < firstBin) {
    return;
  }
  if (ranges.size() < 2 || dB.size() < ranges.size()) {
    throw Corvane::FlowConfigurationError("thresholding2D: RangeVec needs at least two breakpoints and dBVec a value "
                                          "for each, not " + std::to_string(ranges.size()) + " and " +
                                          std::to_string(dB.size()));
  }
  const piecewise_interpolator table(ranges, dB);
  for (int32_t bin = firstBin; bin <= lastBin; ++bin) {
    // With 20 dB at 1 m and 10 dB at 5 m, bin 3 of length 1 gets 15 dB, a factor of 31.62; bin 0
    // is extrapolated to 22.5 dB, or 177.83.
    const float y = table.genY(static_cast<float>(bin) * binLength);
    thresholds_.push_back(std::pow(10.0f, y / 10.0f));
  }
}

void ThresholdingModule::runThresholding(const float* row, const float* noise, const DopplerIntervals& intervals,
                                         uint32_t rangeBin) {
  // Done before any return, so that a skipped bin leaves an empty list and not the crossings of
  // the previous row.
  freeRecords_.giveBackAll(crossingList_);
  const auto r = boost::numeric_cast<int32_t>(rangeBin);
  if (r < binInterval_[0] || r > binInterval_[1]) {
    return;
  }
  // A new map begins at its first bin, also when the stride skips that bin.
  if (r == binInterval_[0]) {
    mapCount_ = 0;
  }
  // The stride counts from bin 0, not from the first examined bin.
  if (r % rangeStride_ != 0) {
    return;
  }
  // Thresholds are stored from the first examined bin on.
  const float thr = thresholds_.at(static_cast<std::size_t>(r - binInterval_[0]));
  if (boost::numeric_cast<uint32_t>(maxDetectionsPerRangeBin_) == 0) {
    return;
  }
  const auto row16 = boost::numeric_cast<int16_t>(r);
  // The noise row holds the positive side first: for {1, 31, 32, 63} the negative side begins at
  // noise[32].
  thresholding(row, noise + intervals.PositiveCount(), row16, intervals.a0, intervals.a1, thr);
  thresholding(row, noise, row16, intervals.b0, intervals.b1, thr);
  AppendStrongestFirst(heap_, crossingList_);
}

void ThresholdingModule::thresholding(const float* row, const float* noise, int16_t rangeBin, uint32_t from,
                                      uint32_t to, float thr) {
  const auto maxPerBin = static_cast<std::size_t>(maxDetectionsPerRangeBin_);
  const auto maxPerMap = boost::numeric_cast<uint64_t>(maxDetections_);
  for (uint64_t c = from; c <= to; c += static_cast<uint64_t>(dopplerStride_)) {
    const float power = row[c];
    // Noise is indexed from the start of the interval, power from the start of the row.
    const float noisePower = noise[c - from];
    if (!IsCrossing(thr, power, noisePower)) {
      continue;
    }
    RDMapCoordBase* record = freeRecords_.take();
    if (record == nullptr) {
      ++exhaustedCount_;
      return;
    }
    *record = RDMapCoordBase(rangeBin, boost::numeric_cast<int16_t>(c), power, noisePower);
    PushCrossing(heap_, record);
    // The new crossing is already in the heap, so the weakest one dropped may be itself, and a
    // swap leaves mapCount_ as it is. With limits of 3 per bin and 5 per map, and three kept in
    // bin 0, bin 1 can add two and after that only swap.
    if (heap_.size() <= maxPerBin && mapCount_ < maxPerMap) {
      ++mapCount_;
    } else {
      DropWeakestCrossing(heap_, freeRecords_);
    }
  }
}

}  // namespace Halvex::Algorithms
