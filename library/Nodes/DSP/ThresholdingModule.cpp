/*
 * Turns the rows of a range-Doppler map into a list of cells whose power-to-noise ratio reaches a
 * range-dependent threshold. setRangeBins, setDopplerBins and setStride come before init, which
 * sizes the threshold table and the row heap from their values. runThresholding then handles one
 * range bin per call: a scan offers crossing cells to the heap, the heap keeps the strongest, and
 * these move to detectionList. The list grows from row to row until clean_detection_vect gives its
 * records back to the pool.
 */
#include "Nodes/DSP/ThresholdingModule.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "Nodes/DSP/PiecewiseInterpolator.h"
#include "Nodes/DSP/StrongestCrossings.h"

namespace {

// Thresholds are compared with a linear power ratio, so 10 dB becomes 10 and 20 dB becomes 100.
float FromDecibels(float dB) { return std::pow(10.0f, dB / 10.0f); }

}  // namespace

void ThresholdingModule::init(const std::vector<float>& thresholds_dB, const std::vector<float>& ranges,
                              unsigned maxPerRangeBin, unsigned maxDetections, float rangeOffset) {
  // Indexed by absolute range bin, hence the entries below firstRangeBin_ that no row reads.
  thresholds_.assign(std::size_t{lastRangeBin_} + 1, 0.0f);
  maxPerRangeBin_ = maxPerRangeBin;
  maxDetections_ = maxDetections;
  heap_.clear();
  // The heap holds one more than the cap, and never more than a row's
  // examined cells: a cap beyond those reserves nothing it could use.
  const uint64_t examined =
      dopplerEnd_ < dopplerStart_ ? 0 : (uint64_t{dopplerEnd_} - dopplerStart_) / dopplerStride_ + 1;
  // Cells 0 to 63 at stride 2 give 63 / 2 + 1 = 32 examined. The extra slot is for the record
  // pushed before the weakest is dropped.
  heap_.reserve(static_cast<std::size_t>(std::min<uint64_t>(maxPerRangeBin, examined)) + 1);
  init_interpolated_vect(thresholds_dB, ranges, rangeOffset);
}

void ThresholdingModule::init_interpolated_vect(const std::vector<float>& thresholds_dB,
                                                const std::vector<float>& ranges, float rangeOffset) {
  // A single value is a flat threshold and needs no breakpoint ranges.
  if (thresholds_dB.size() == 1) {
    std::fill(thresholds_.begin(), thresholds_.end(), FromDecibels(thresholds_dB[0]));
    return;
  }
  thresholds_ = interpolate_threshold_vector(ranges, thresholds_dB, rangeOffset);
  // Interpolation runs on the dB values; converting first would change the curve between
  // breakpoints.
  for (float& threshold : thresholds_) {
    threshold = FromDecibels(threshold);
  }
}

std::vector<float> ThresholdingModule::interpolate_threshold_vector(std::vector<float> ranges,
                                                                    const std::vector<float>& thresholds_dB,
                                                                    float rangeOffset) const {
  std::vector<float> result(std::size_t{lastRangeBin_} + 1, 0.0f);
  // Moves the breakpoints onto the axis of generateRangeVector, where bin 0 lies at 0 m: with an
  // offset of 0.5 m, a 2 m breakpoint becomes 1.5 m.
  for (float& range : ranges) {
    range -= rangeOffset;
  }
  const piecewise_interpolator table(std::move(ranges), thresholds_dB);
  table.generateVector(generateRangeVector(), result);
  return result;
}

std::vector<float> ThresholdingModule::generateRangeVector() const {
  // RDMapCoordInterp::calcRange with this module's own bin distance: the
  // shared one belongs to whichever module was set up last.
  std::vector<float> ranges(std::size_t{lastRangeBin_} + 1);
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    ranges[i] = static_cast<float>(i) * binDistance_;
  }
  return ranges;
}

void ThresholdingModule::setRangeBins(unsigned first, unsigned last, float binDistance) {
  firstRangeBin_ = first;
  lastRangeBin_ = last;
  binDistance_ = binDistance;
  RDMapCoordInterp::rangeBinDistance_baseband_ = binDistance;
}

void ThresholdingModule::setDopplerBins(unsigned N, unsigned start, unsigned notchLow, unsigned notchHigh,
                                        unsigned end) {
  // Cells are found by masking with N - 1.
  if (N == 0 || (N & (N - 1)) != 0) {
    throw std::invalid_argument("thresholding: the Doppler length must be a power of two");
  }
  dopplerLength_ = N;
  dopplerLengthLog2_ = static_cast<unsigned>(std::log2(static_cast<float>(N)));
  dopplerStart_ = start;
  dopplerEnd_ = end;
  // Only cells strictly between the two bounds are skipped: 30 and 34 remove 31, 32 and 33. Bounds
  // in the wrong order collapse to neighbours, 34 and 30 becoming 29 and 30, which skips nothing.
  notchLow_ = std::min(notchLow, notchHigh - 1);
  notchHigh_ = std::max(notchLow_ + 1, notchHigh);
}

void ThresholdingModule::setStride(unsigned rangeStride, unsigned dopplerStride) {
  rangeStride_ = rangeStride;
  // A stride of 0 would divide by zero in init and keep scanStrided from advancing.
  dopplerStride_ = std::max(dopplerStride, 1u);
}

int ThresholdingModule::runThresholding(const float* power, const float* noise, unsigned rangeBin) {
  if (rangeBin > lastRangeBin_ || rangeBin < firstRangeBin_) {
    return kOutsideRangeBins;
  }
  // Testing for more than 1 first also keeps a stride of 0 out of the modulo.
  if (rangeStride_ > 1 && rangeBin % rangeStride_ != 0) {
    return kSkippedByStride;
  }
  // Throws std::out_of_range if the range bins were extended without running init again.
  const float threshold = thresholds_.at(rangeBin);
  if (maxPerRangeBin_ == 0 || detectionList.count >= maxDetections_) {
    return kNoCapacity;
  }
  unsigned kept = 0;
  // Keeps centred cell c (transform index p) if it crosses; false once the
  // pool has run out.
  const auto visit = [&](uint64_t c, unsigned p) {
    if (!IsCrossing(threshold, power[p], noise[p])) {
      return true;
    }
    // The record is taken before the weakest is dropped, so even a full heap needs one free record
    // in the pool.
    RDMapCoordBase* const record = pool_ == nullptr ? nullptr : pool_->take();
    if (record == nullptr) {
      ++exhaustedCount_;
      return false;
    }
    *record = RDMapCoordBase(static_cast<int16_t>(rangeBin), static_cast<int16_t>(c), power[p], noise[p]);
    PushCrossing(heap_, record);
    // After each visit kept equals the heap size. With a cap of 2, powers 5, 3 and 8 fill the heap
    // and then drop 3. The second test applies the same replacement when the whole list reaches
    // maxDetections_, so a late strong cell still displaces a weaker one of its row.
    if (heap_.size() > maxPerRangeBin_ || detectionList.count + kept >= maxDetections_) {
      DropWeakestCrossing(heap_, *pool_);
    } else {
      ++kept;
    }
    return true;
  };
  const bool complete =
      dopplerStride_ == 1 ? scanContiguous(power, noise, threshold, visit) : scanStrided(visit);
  // Runs even after the pool ran out: the crossings found so far are listed and the heap is empty
  // for the next row.
  AppendStrongestFirst(heap_, detectionList);
  return complete ? kDone : kPoolExhausted;
}

unsigned ThresholdingModule::transformIndex(uint64_t c) const {
  // Swaps the two halves of the axis. With length 64, centred cell 0 is transform index 32, cell
  // 32 is index 0 and cell 63 is index 31.
  return (static_cast<unsigned>(c) + dopplerLength_ / 2) & (dopplerLength_ - 1);
}

template <typename Visit>
bool ThresholdingModule::scanStrided(Visit& visit) const {
  // 64-bit so that an end near the top of the range still ends the loop.
  for (uint64_t c = dopplerStart_; c <= dopplerEnd_; c += dopplerStride_) {
    if (c > notchLow_ && c < notchHigh_) {
      continue;
    }
    if (!visit(c, transformIndex(c))) {
      return false;
    }
  }
  return true;
}

template <typename Visit>
bool ThresholdingModule::scanContiguous(const float* power, const float* noise, float threshold,
                                        Visit& visit) const {
  // The cells in centred order, in runs that are contiguous in transform
  // order too (split at the notch and where the centring wraps), each tested
  // a block at a time without a branch per cell: almost no cell crosses.
  constexpr unsigned kBlock = 8;
  uint64_t c = dopplerStart_;
  while (c <= dopplerEnd_) {
    if (c > notchLow_ && c < notchHigh_) {
      c = notchHigh_;
      continue;
    }
    const unsigned first = transformIndex(c);
    // The run ends where the transform index would wrap: with length 64, c = 0 starts at index 32
    // and can reach cell 31.
    uint64_t last = std::min<uint64_t>(dopplerEnd_, c + (dopplerLength_ - 1 - first));
    if (c <= notchLow_) {
      last = std::min<uint64_t>(last, notchLow_);
    }
    const auto count = static_cast<unsigned>(last - c + 1);
    unsigned k = 0;
    for (; k + kBlock <= count; k += kBlock) {
      // The flag only says that some cell in the block crosses, so visit tests each one again.
      bool any = false;
      for (unsigned b = 0; b < kBlock; ++b) {
        any |= IsCrossing(threshold, power[first + k + b], noise[first + k + b]);
      }
      for (unsigned b = 0; any && b < kBlock; ++b) {
        if (!visit(c + k + b, first + k + b)) {
          return false;
        }
      }
    }
    // The fewer than 8 cells left over go straight to visit.
    for (; k < count; ++k) {
      if (!visit(c + k, first + k)) {
        return false;
      }
    }
    c = last + 1;
  }
  return true;
}

void ThresholdingModule::clean_detection_vect() {
  // Returns before pool_ is dereferenced, as it may be null when no record was ever taken.
  if (detectionList.empty()) {
    return;
  }
  pool_->giveBackAll(detectionList);
}
